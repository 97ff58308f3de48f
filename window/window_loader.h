// Finding the window module and its two functions, by platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "window/window_module.h"

namespace zarvo {

struct WindowFunctions {
  ZarvoWindowRun run;
  ZarvoWindowClose close;
  ZarvoWindowShow show;
  ZarvoWindowHideOnClose hide_on_close;
};

// What the loader found: the module's functions, or none, so that the
// browser shows the dashboard.
struct LoadedWindowModule {
  std::optional<WindowFunctions> functions;
  // Empty when there is simply no window here (no display, no module); the
  // system loader's reason when the module is present but cannot be loaded.
  std::string failure;
};

// Throws std::runtime_error for a module that loads but lacks one of the
// functions.
LoadedWindowModule load_window_module(const std::filesystem::path& module_path);

}  // namespace zarvo
