#include <cstdlib>

#include "app/log_dir.h"
#include "common/home_dir.h"

namespace zarvo {

std::filesystem::path get_log_dir() {
  const char* local_app_data = std::getenv("LOCALAPPDATA");
  std::filesystem::path base =
      local_app_data != nullptr && *local_app_data != '\0' ? std::filesystem::path(local_app_data)
                                                           : home_dir();
  return base / "ZarvoDesktop" / "logs";
}

}  // namespace zarvo
