// Where the log file lives, by platform.
#pragma once

#include <filesystem>

namespace zarvo {

inline constexpr const char* LOG_FILE_NAME = "zarvo-desktop.log";

// The log folder for the running platform, from the environment as it is at
// each call. Creates nothing.
std::filesystem::path get_log_dir();

}  // namespace zarvo
