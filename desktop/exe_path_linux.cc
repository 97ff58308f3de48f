// Linux: the kernel keeps a link to the running executable in /proc.
#include "desktop/exe_path.h"

namespace zarvo {

std::filesystem::path get_exe_path() { return std::filesystem::canonical("/proc/self/exe"); }

}  // namespace zarvo
