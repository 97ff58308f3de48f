// Keeps a descriptor of this process out of the programs it starts (the file
// manager, the browser), which would otherwise hold its sockets, log file or
// serial port open.
#pragma once

namespace zarvo {

// Sets FD_CLOEXEC on `fd`; returns false with errno set when that fails.
bool set_close_on_exec(int fd);

}  // namespace zarvo
