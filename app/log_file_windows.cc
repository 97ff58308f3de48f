/*
 * Clears the inherit flag on the system handle beneath the C stream, unless the lookup reports
 * failure.
 */
#include <io.h>
#include <windows.h>

#include "app/log_file.h"

namespace zarvo {

void keep_from_child_processes(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
}

}  // namespace zarvo
