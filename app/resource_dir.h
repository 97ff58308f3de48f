// The folder of the program's data files, "resources" beside the executable.
#pragma once

#include <filesystem>

namespace zarvo {

// The executable's own absolute path (links resolved).
std::filesystem::path get_exe_path();

std::filesystem::path resource_dir();
std::filesystem::path resource_path(const std::filesystem::path& relative);

}  // namespace zarvo
