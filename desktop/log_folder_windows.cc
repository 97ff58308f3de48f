// Windows: the folder's default action in the shell shows it in Explorer.
#include <optional>
#include <string>

#include "common/log.h"
#include "desktop/log_folder.h"
#include "desktop/shell_open_windows.h"
#include "common/windows_text.h"

namespace zarvo {

void open_log_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  if (const std::optional<std::string> failure = shell_open(to_utf8(folder.native()), nullptr)) {
    logger().error("Could not open log folder: {}", *failure);
  }
}

}  // namespace zarvo
