#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>

#include "common/home_dir.h"

namespace zarvo {

std::filesystem::path home_dir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return profile;
  }
  // The profile folder as the shell knows it, when the environment lacks it.
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(result) && folder != nullptr) {
    path = folder;
  }
  CoTaskMemFree(folder);
  if (path.empty()) {
    throw std::runtime_error("cannot determine the home directory: USERPROFILE is not set");
  }
  return path;
}

}  // namespace zarvo
