// Keeping the log file's descriptor or handle out of the programs that the
// agent starts.
#pragma once

#include <cstdio>

namespace zarvo {

// Marks the open file's descriptor or handle as not inherited, so that a
// browser or file manager started later does not hold the log open.
void keep_from_child_processes(std::FILE* stream);

}  // namespace zarvo
