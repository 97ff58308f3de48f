/*
 * Sets close-on-exec on the stream's descriptor; this process can go on writing.
 */
#include "app/log_file.h"

#include "common/close_on_exec.h"

namespace zarvo {

void keep_from_child_processes(std::FILE* stream) { set_close_on_exec(::fileno(stream)); }

}  // namespace zarvo
