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

std::optional<WindowFunctions> load_window_module(const std::filesystem::path& module_path) {
  if (!display_available() || !std::filesystem::exists(module_path)) {
    return std::nullopt;
  }
  // Never closed: GTK and WebKit cannot be unloaded from a process.
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Present but unloadable (a missing WebKitGTK library, say).
    return std::nullopt;
  }
  auto run = reinterpret_cast<ZarvoWindowRun>(dlsym(module, ZARVO_WINDOW_RUN_SYMBOL));
  auto close = reinterpret_cast<ZarvoWindowClose>(dlsym(module, ZARVO_WINDOW_CLOSE_SYMBOL));
  if (run == nullptr || close == nullptr) {
    throw std::runtime_error(
        "window module " + module_path.string() + " lacks " +
        (run == nullptr ? ZARVO_WINDOW_RUN_SYMBOL : ZARVO_WINDOW_CLOSE_SYMBOL));
  }
  return WindowFunctions{run, close};
}

}  // namespace zarvo
