#include "window/window.h"

#include <atomic>
#include <stdexcept>

#include "common/log.h"
#include "desktop/url_opener.h"
#include "window/window_loader.h"

namespace zarvo {

namespace {

// close_window and open_window meet through these two. close_window sets the
// request, then reads the module's close function; open_window publishes the
// function, then tests the request. Both sequentially consistent, so at least
// one side sees the other: a close never falls between them.
std::atomic<bool> g_close_requested{false};
std::atomic<ZarvoWindowClose> g_module_close{nullptr};

bool open_in_browser(const std::string& url) {
  logger().info("Window component not installed; opening the dashboard in the browser: {}", url);
  open_in_default_browser(url);  // as with any launcher, a browser that fails says nothing here
  return false;
}

}  // namespace

bool open_window(const std::string& url, const std::filesystem::path& module_path) {
  const std::optional<WindowFunctions> module = load_window_module(module_path);
  if (!module) {
    return open_in_browser(url);
  }
  const auto [run, close] = *module;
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
