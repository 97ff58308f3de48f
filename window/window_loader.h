// Finding the window module and its two functions, by platform.
#pragma once

#include <filesystem>
#include <optional>

#include "window/window_module.h"

namespace zarvo {

struct WindowFunctions {
  ZarvoWindowRun run;
  ZarvoWindowClose close;
  ZarvoWindowShow show;
  ZarvoWindowHideOnClose hide_on_close;
};

// The module's functions; nullopt when no window can be had here (no
// display, no module, or one that cannot be loaded), so that the browser
// shows the dashboard. Throws std::runtime_error for a module that loads but
// lacks one of the functions.
std::optional<WindowFunctions> load_window_module(const std::filesystem::path& module_path);

}  // namespace zarvo
