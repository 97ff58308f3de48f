// Starting the program when the user logs in: registering it with the
// desktop, or removing that registration.
#pragma once

#include <filesystem>
#include <memory>

namespace zarvo {

// One desktop's way to start a program at login.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  // Registers the program when `enabled`, else removes the registration; a
  // registration that is not there counts as removed. Throws
  // std::runtime_error whose message names the path and the cause. What was
  // done before a failure stays done.
  virtual void set_enabled(bool enabled) = 0;

  // Whether the registration is there and starts this program, read from the
  // system each time (never remembered). Throws std::runtime_error naming
  // the path and the cause when it cannot be read; a missing one is false.
  virtual bool is_enabled() const = 0;
};

// The login item of the running platform for this executable. Throws when the
// executable's path cannot be found.
std::unique_ptr<LoginItem> make_login_item();

// The two login items that are one file in a folder of the user's home folder,
// taken afresh at each set_enabled(). Built on every platform but Windows, so
// that both are tested wherever the tests run.
//
// XDG autostart: ".config/autostart/zarvo-desktop.desktop", a desktop entry.
std::unique_ptr<LoginItem> make_xdg_login_item(const std::filesystem::path& exe_path);
// macOS launch agent: "Library/LaunchAgents/com.zarvo.desktop.plist"; it takes
// effect at the next login, it is not loaded at once.
std::unique_ptr<LoginItem> make_macos_login_item(const std::filesystem::path& exe_path);

// Windows: the value RUN_VALUE_NAME under the current user's existing key
// "Software\Microsoft\Windows\CurrentVersion\Run", which is never created.
// Built on Windows only.
std::unique_ptr<LoginItem> make_windows_login_item(const std::filesystem::path& exe_path);

// item.set_enabled(enabled), or else the ERROR line "Could not set startup: "
// with the failure's description. Never throws.
void set_startup_enabled(LoginItem& item, bool enabled) noexcept;

// The same for the running platform's login item.
void set_startup_enabled(bool enabled) noexcept;

// Whether the running platform's login item starts this program; false, with
// the WARNING line "Could not read startup: ...", when that cannot be read.
// Never throws.
bool startup_enabled() noexcept;

}  // namespace zarvo
