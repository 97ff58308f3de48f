// XDG desktops: xdg-open hands a folder to the user's file manager.
#include <optional>
#include <string>

#include "common/log.h"
#include "desktop/log_folder.h"
#include "desktop/process_launch.h"

namespace zarvo {

void open_log_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  if (const std::optional<std::string> failure = launch_detached("xdg-open", {folder.string()})) {
    logger().error("Could not open log folder: {}", *failure);
  }
}

}  // namespace zarvo
