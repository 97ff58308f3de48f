// Windows has no window component: the default browser shows the dashboard.
#include "window/window_loader.h"

namespace zarvo {

std::optional<WindowFunctions> load_window_module(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace zarvo
