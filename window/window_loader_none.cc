// Windows and macOS have no window component: the default browser shows the
// dashboard. (A macOS window would be a WKWebView, which needs the Cocoa and
// WebKit frameworks that the build cannot link.)
#include "window/window_loader.h"

namespace zarvo {

LoadedWindowModule load_window_module(const std::filesystem::path&) { return {}; }

}  // namespace zarvo
