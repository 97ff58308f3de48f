#include "window/window.h"

#include <atomic>
#include <stdexcept>
#include <string_view>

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
// The module's show, once open_window has loaded it; and the choice of
// set_window_hides_on_close, published before and applied after it.
std::atomic<ZarvoWindowShow> g_module_show{nullptr};
std::atomic<bool> g_hides_on_close{false};
std::atomic<ZarvoWindowHideOnClose> g_module_hide_on_close{nullptr};

// `failure` is the loader's reason when a module is present but would not
// load; empty when there is none to load.
bool open_in_browser(const std::string& url, const WindowOptions& options,
                     const std::string& failure) {
  const std::string_view where = options.start_hidden ? "the dashboard opens from the status icon"
                                                      : "opening the dashboard in the browser";
  if (failure.empty()) {
    logger().info("Window component not installed; {}: {}", where, url);
  } else {
    logger().warn("Window component cannot be loaded: {}; {}: {}", failure, where, url);
  }
  if (options.start_hidden) {
    return false;
  }
  open_in_default_browser(url);  // as with any launcher, a browser that fails says nothing here
  return false;
}

}  // namespace

bool open_window(const std::string& url, const std::filesystem::path& module_path,
                 WindowOptions options) {
  const LoadedWindowModule loaded = load_window_module(module_path);
  if (!loaded.functions) {
    return open_in_browser(url, options, loaded.failure);
  }
  const std::optional<WindowFunctions>& module = loaded.functions;
  g_module_hide_on_close.store(module->hide_on_close);
  module->hide_on_close(g_hides_on_close.load() ? 1 : 0);
  g_module_show.store(module->show);
  g_module_close.store(module->close);
  if (g_close_requested.load()) {
    module->close();  // the stop came first: the module returns once the window is up
  }
  char error[512] = {};
  if (module->run(url.c_str(), options.start_hidden ? 1 : 0, error, sizeof error) != 0) {
    throw std::runtime_error(std::string("window failed: ") + error);
  }
  g_module_show.store(nullptr);  // the window is gone: the browser shows the dashboard now
  return true;
}

void close_window() {
  g_close_requested.store(true);
  if (ZarvoWindowClose close = g_module_close.load()) {
    close();
  }
}

void show_dashboard(const std::string& url) {
  if (ZarvoWindowShow show = g_module_show.load()) {
    show();
  } else {
    open_in_default_browser(url);
  }
}

void set_window_hides_on_close(bool hide) {
  g_hides_on_close.store(hide);
  if (ZarvoWindowHideOnClose apply = g_module_hide_on_close.load()) {
    apply(hide ? 1 : 0);
  }
}

}  // namespace zarvo
