// Windows: the path the executable module was loaded from.
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "desktop/exe_path.h"

namespace zarvo {

std::filesystem::path get_exe_path() {
  // A path may exceed MAX_PATH where long paths are enabled; the call cuts
  // it to the buffer and says so only by filling the buffer, so grow until
  // it fits, up to the longest path Windows knows.
  constexpr DWORD kLongestPath = 32768;
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      throw std::filesystem::filesystem_error(
          "cannot find the program's own path",
          std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    if (size >= kLongestPath) {
      throw std::filesystem::filesystem_error(
          "cannot find the program's own path",
          std::make_error_code(std::errc::filename_too_long));
    }
    buffer.resize(std::min<DWORD>(size * 2, kLongestPath));
  }
}

}  // namespace zarvo
