// macOS: dyld knows the path the executable was started by, which may hold
// links or relative parts; the real path resolves them.
#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "desktop/exe_path.h"

namespace zarvo {

std::filesystem::path get_exe_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // only asks for the size
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    throw std::filesystem::filesystem_error("cannot tell the executable's path",
                                            std::make_error_code(std::errc::value_too_large));
  }
  path.resize(path.find('\0'));
  return std::filesystem::canonical(path);
}

}  // namespace zarvo
