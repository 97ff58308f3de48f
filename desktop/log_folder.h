// The log folder: where the platform keeps it, and showing it in the user's
// file manager. One file per platform (log_folder_xdg.cc, _windows.cc,
// _macos.cc), chosen by CMake.
#pragma once

#include <filesystem>

namespace zarvo {

// The log folder for the running platform, from the environment as it is at
// each call. Creates nothing.
std::filesystem::path get_log_folder();

// Creates `folder` with missing parents, then asks the desktop to show it and
// returns without waiting. A failure to create the folder throws
// std::filesystem::filesystem_error to the caller; a failure to show it is
// logged at ERROR as "Could not open log folder: <cause>" and returns normally.
void open_log_folder(const std::filesystem::path& folder);

}  // namespace zarvo
