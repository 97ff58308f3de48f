// Windows: the local application data folder, as for the logs.
#include <cstdlib>

#include "common/home_dir.h"
#include "desktop/data_folder.h"

namespace zarvo {

std::filesystem::path get_data_folder() {
  // The wide environment: the narrow one holds the folder in the ANSI code
  // page, which cannot spell every user name.
  const wchar_t* local_app_data = _wgetenv(L"LOCALAPPDATA");
  const std::filesystem::path base = local_app_data != nullptr && *local_app_data != L'\0'
                                         ? std::filesystem::path(local_app_data)
                                         : home_dir();
  return base / "ZarvoDesktop";
}

}  // namespace zarvo
