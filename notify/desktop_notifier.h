// Notifications on the user's desktop: the freedesktop notification service
// over the session D-Bus on Linux (desktop_notifier_dbus.cc), a balloon of
// the notification area on Windows (desktop_notifier_windows.cc), a log line
// elsewhere (desktop_notifier_log.cc). CMake picks the file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // Shows a notification, or does nothing when the desktop has no way to
  // show one (said once in the log at INFO). Returns at once: whatever may
  // wait on the desktop happens on a thread of the notifier's own. Never
  // throws; thread-safe.
  virtual void notify(std::string_view title, std::string_view body) = 0;

  // As notify(), then waits `timeout` at most for the outcome: nothing when
  // the desktop's notification service took the notification, else why not
  // ("no notification service", a timeout). For a user who asked to see one.
  virtual std::optional<std::string> notify_and_wait(std::string_view title, std::string_view body,
                                                     std::chrono::milliseconds timeout) = 0;
};

// The platform's notifier. Makes no connection and starts no thread: the
// first notify() does.
std::unique_ptr<DesktopNotifier> make_desktop_notifier();

}  // namespace zarvo
