#include "desktop/login_item.h"

#include <exception>
#include <string>

#include "common/log.h"

namespace zarvo {
namespace {

// A failure to register goes no further than the log: the dashboard that asked
// carries on, and the user can try again.
template <typename Action>
void guarded(Action action) noexcept {
  try {
    action();
  } catch (const std::exception& error) {
    logger().error("Could not set startup: {}", error.what());
  } catch (...) {
    logger().error("Could not set startup: {}", "unknown error");
  }
}

}  // namespace

void set_startup_enabled(LoginItem& item, bool enabled) noexcept {
  guarded([&] { item.set_enabled(enabled); });
}

void set_startup_enabled(bool enabled) noexcept {
  guarded([&] { make_login_item()->set_enabled(enabled); });
}

bool startup_enabled() noexcept {
  try {
    return make_login_item()->is_enabled();
  } catch (const std::exception& error) {
    logger().warn("Could not read startup: {}", error.what());
  } catch (...) {
    logger().warn("Could not read startup: {}", "unknown error");
  }
  return false;
}

}  // namespace zarvo
