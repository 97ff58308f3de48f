#include <cstdlib>

#include "app/log_dir.h"
#include "common/home_dir.h"

namespace zarvo {

std::filesystem::path get_log_dir() {
  // The wide environment: the narrow one holds the folder in the ANSI code
  // page, which cannot spell every user name.
  const wchar_t* local_app_data = _wgetenv(L"LOCALAPPDATA");
  std::filesystem::path base = local_app_data != nullptr && *local_app_data != L'\0'
                                   ? std::filesystem::path(local_app_data)
                                   : home_dir();
  return base / "ZarvoDesktop" / "logs";
}

}  // namespace zarvo
