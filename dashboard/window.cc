#include "dashboard/window.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "common/log.h"
#include "desktop/url_opener.h"

namespace zarvo {

namespace {

// The entry point every window module exports: shows `url` and runs the
// event loop until the window is closed. Returns 0, or non-zero with a
// description in `error`.
using WindowRun = int (*)(const char* url, char* error, unsigned long error_size);

bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool open_in_browser(const std::string& url) {
  logger().info("Window component not installed; opening the dashboard in the browser: {}", url);
  open_in_default_browser(url);  // as with any launcher, a browser that fails says nothing here
  return false;
}

}  // namespace

bool open_window(const std::string& url, const std::filesystem::path& module_path) {
  if (!display_available() || !std::filesystem::exists(module_path)) {
    return open_in_browser(url);
  }
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Present but unloadable (a missing WebKitGTK library, say): the window
    // cannot be had, so the browser shows the dashboard.
    return open_in_browser(url);
  }
  auto run = reinterpret_cast<WindowRun>(dlsym(module, "zarvo_window_run"));
  if (run == nullptr) {
    throw std::runtime_error("window module " + module_path.string() + " has no entry point");
  }
  char error[512] = {};
  if (run(url.c_str(), error, sizeof error) != 0) {
    throw std::runtime_error(std::string("window failed: ") + error);
  }
  return true;
}

}  // namespace zarvo
