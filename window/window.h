// The dashboard window: a native web view of the dashboard URL, from a
// window module loaded at run time, so that headless runs never load it.
#pragma once

#include <filesystem>
#include <string>

namespace zarvo {

// Shows the dashboard. Returns true when a window was shown and has since
// been closed; false when the window module is not available (not
// installed, or no display to show it on) and the default browser was asked
// to show the URL instead. Throws std::runtime_error when a present window
// module fails. Main thread only; called once per process.
bool open_window(const std::string& url, const std::filesystem::path& module_path);

// Closes the window that open_window shows, so that open_window returns true.
// Safe on any thread. A request that comes before the window is up still
// makes open_window return true, without waiting for the user; with no window
// to come it does nothing. Not async-signal-safe: call it from a watching
// thread.
void close_window();

}  // namespace zarvo
