// macOS: no status icon (an NSStatusItem needs AppKit, which the build cannot
// link or test); the dashboard opens in the browser as before.
#include "common/log.h"
#include "tray/status_icon.h"

namespace zarvo {

namespace {

class NoStatusIcon : public StatusIcon {
 public:
  bool wait_until_settled(std::chrono::milliseconds) override { return false; }
};

}  // namespace

std::unique_ptr<StatusIcon> start_status_icon(std::function<TrayFacts()>, TrayActions) {
  logger().info("No status icon: this system's tray is not supported");
  return std::make_unique<NoStatusIcon>();
}

}  // namespace zarvo
