// The window module as a shared library, loaded with dlopen when a display
// is there to show it on.
#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "window/window_loader.h"

namespace zarvo {
namespace {

bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

LoadedWindowModule load_window_module(const std::filesystem::path& module_path) {
  if (!display_available() || !std::filesystem::exists(module_path)) {
    return {};
  }
  // Never closed: GTK and WebKit cannot be unloaded from a process.
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Present but unloadable (a missing WebKitGTK library, say).
    const char* reason = dlerror();
    return {.functions = std::nullopt, .failure = reason != nullptr ? reason : "unknown failure"};
  }
  const auto find = [&](const char* symbol) {
    void* function = dlsym(module, symbol);
    if (function == nullptr) {
      // Also a module of another version, whose functions may differ.
      throw std::runtime_error("window module " + module_path.string() + " lacks " + symbol);
    }
    return function;
  };
  return {.functions = WindowFunctions{
      reinterpret_cast<ZarvoWindowRun>(find(ZARVO_WINDOW_RUN_SYMBOL)),
      reinterpret_cast<ZarvoWindowClose>(find(ZARVO_WINDOW_CLOSE_SYMBOL)),
      reinterpret_cast<ZarvoWindowShow>(find(ZARVO_WINDOW_SHOW_SYMBOL)),
      reinterpret_cast<ZarvoWindowHideOnClose>(find(ZARVO_WINDOW_HIDE_ON_CLOSE_SYMBOL))},
          .failure = {}};
}

}  // namespace zarvo
