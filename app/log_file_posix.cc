#include <fcntl.h>

#include "app/log_file.h"

namespace zarvo {

void keep_from_child_processes(std::FILE* stream) {
  ::fcntl(::fileno(stream), F_SETFD, FD_CLOEXEC);
}

}  // namespace zarvo
