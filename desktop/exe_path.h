// Where the program's own executable lies, found the one way each platform
// offers, and its data files beside it.
#pragma once

#include <filesystem>

namespace zarvo {

// The executable's absolute path, links resolved (on Windows, the path it was
// loaded from, as the system reports it). Throws
// std::filesystem::filesystem_error when the platform cannot tell it.
std::filesystem::path get_exe_path();

// The folder of the program's data files, "resources" beside the executable.
inline std::filesystem::path resource_dir() { return get_exe_path().parent_path() / "resources"; }

}  // namespace zarvo
