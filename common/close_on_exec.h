// Keeps a descriptor of this process out of the programs it starts (the file
// manager, the browser), which would otherwise hold its sockets, log file or
// serial port open.
// POSIX only.
#pragma once

#include <fcntl.h>

namespace zarvo {

// Sets FD_CLOEXEC on `fd`; returns false with errno set when that fails.
inline bool set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace zarvo
