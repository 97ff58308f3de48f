// The folder of the program's data files, "resources" beside the executable.
#pragma once

#include <filesystem>

namespace zarvo {

std::filesystem::path resource_dir();
std::filesystem::path resource_path(const std::filesystem::path& relative);

}  // namespace zarvo
