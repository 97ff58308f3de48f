// The dashboard window: a native web view of the dashboard URL, from a
// window module loaded at run time, so that headless runs never load it.
#pragma once

#include <filesystem>
#include <string>

namespace zarvo {

struct WindowOptions {
  // The window starts hidden, and the browser is not opened at the start
  // (the status icon shows the dashboard when asked).
  bool start_hidden = false;
};

// Shows the dashboard. Returns true when a window was shown and has since
// been closed; false when the window module is not available (not
// installed, or no display to show it on) and the default browser was asked
// to show the URL instead. Throws std::runtime_error when a present window
// module fails. Main thread only; called once per process.
bool open_window(const std::string& url, const std::filesystem::path& module_path,
                 WindowOptions options = {});

// Closes the window that open_window shows, so that open_window returns true.
// Safe on any thread. A request that comes before the window is up still
// makes open_window return true, without waiting for the user; with no window
// to come it does nothing. Not async-signal-safe: call it from a watching
// thread.
void close_window();

// Brings the dashboard to the user: the window to the front, shown again if
// hidden; without a window (browser mode, or before open_window has found
// the module) the default browser opens `url`. Any thread.
void show_dashboard(const std::string& url);

// From now on the user's close only hides the window (true), or ends it as
// by default (false). Any thread; before the window is up it applies to it.
void set_window_hides_on_close(bool hide);

}  // namespace zarvo
