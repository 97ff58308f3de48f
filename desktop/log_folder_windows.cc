// Windows: the folder is under the local application data folder, and the
// folder's default action in the shell shows it in Explorer.
#include <cstdlib>
#include <optional>
#include <string>

#include "common/home_dir.h"
#include "common/log.h"
#include "common/windows_text.h"
#include "desktop/log_folder.h"
#include "desktop/shell_open_windows.h"

namespace zarvo {

std::filesystem::path get_log_folder() {
  // The wide environment: the narrow one holds the folder in the ANSI code
  // page, which cannot spell every user name.
  const wchar_t* local_app_data = _wgetenv(L"LOCALAPPDATA");
  std::filesystem::path base = local_app_data != nullptr && *local_app_data != L'\0'
                                   ? std::filesystem::path(local_app_data)
                                   : home_dir();
  return base / "ZarvoDesktop" / "logs";
}

void open_log_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  if (const std::optional<std::string> failure = shell_open(to_utf8(folder.native()), nullptr)) {
    logger().error("Could not open log folder: {}", *failure);
  }
}

}  // namespace zarvo
