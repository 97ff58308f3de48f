// Systems without a desktop notifier of their own yet (macOS): the alert
// goes to the log.
#include <string>

#include "common/log.h"
#include "notify/desktop_notifier.h"

namespace zarvo {

namespace {

class LogNotifier : public DesktopNotifier {
 public:
  void notify(std::string_view title, std::string_view body) override {
    std::string line(body);
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
      line.replace(at, 1, " - ");
    }
    logger().info("{}: {}", title, line);
  }

  std::optional<std::string> notify_and_wait(std::string_view title, std::string_view body,
                                             std::chrono::milliseconds /*timeout*/) override {
    notify(title, body);
    return "this system has no desktop notifier yet: the notification went to the log";
  }
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() { return std::make_unique<LogNotifier>(); }

}  // namespace zarvo
