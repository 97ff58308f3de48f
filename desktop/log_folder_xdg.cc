// XDG desktops: the folder is under the user's data folder, and xdg-open hands
// it to the user's file manager.
#include <optional>
#include <string>

#include "common/home_dir.h"
#include "common/log.h"
#include "desktop/log_folder.h"
#include "desktop/process_launch.h"

namespace zarvo {

std::filesystem::path get_log_folder() {
  return home_dir() / ".local" / "share" / "zarvo-desktop" / "logs";
}

void open_log_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  if (const std::optional<std::string> failure = launch_detached("xdg-open", {folder.string()})) {
    logger().error("Could not open log folder: {}", *failure);
  }
}

}  // namespace zarvo
