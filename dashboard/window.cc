#include "dashboard/window.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "common/log.h"
#include "dashboard/window_module.h"
#include "desktop/url_opener.h"

namespace zarvo {

namespace {

// close_window and open_window meet through these two. close_window sets the
// request, then reads the module's close function; open_window publishes the
// function, then tests the request. Both sequentially consistent, so at least
// one side sees the other: a close never falls between them.
std::atomic<bool> g_close_requested{false};
std::atomic<ZarvoWindowClose> g_module_close{nullptr};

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
  // Never closed: GTK and WebKit cannot be unloaded from a process.
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Present but unloadable (a missing WebKitGTK library, say): the window
    // cannot be had, so the browser shows the dashboard.
    return open_in_browser(url);
  }
  auto run = reinterpret_cast<ZarvoWindowRun>(dlsym(module, ZARVO_WINDOW_RUN_SYMBOL));
  auto close = reinterpret_cast<ZarvoWindowClose>(dlsym(module, ZARVO_WINDOW_CLOSE_SYMBOL));
  if (run == nullptr || close == nullptr) {
    throw std::runtime_error(
        "window module " + module_path.string() + " lacks " +
        (run == nullptr ? ZARVO_WINDOW_RUN_SYMBOL : ZARVO_WINDOW_CLOSE_SYMBOL));
  }
  g_module_close.store(close);
  if (g_close_requested.load()) {
    close();  // the stop came first: the module returns once the window is up
  }
  char error[512] = {};
  if (run(url.c_str(), error, sizeof error) != 0) {
    throw std::runtime_error(std::string("window failed: ") + error);
  }
  return true;
}

void close_window() {
  g_close_requested.store(true);
  if (ZarvoWindowClose close = g_module_close.load()) {
    close();
  }
}

}  // namespace zarvo
