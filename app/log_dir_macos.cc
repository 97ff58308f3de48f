/*
 * Builds the log folder's path below the user's home folder.
 */
#include "app/log_dir.h"
#include "common/home_dir.h"

namespace zarvo {

std::filesystem::path get_log_dir() {
  return home_dir() / "Library" / "Logs" / "ZarvoDesktop";
}

}  // namespace zarvo
