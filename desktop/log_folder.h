// Showing the log folder in the user's file manager.
#pragma once

#include <filesystem>

namespace zarvo {

// Creates `folder` with missing parents, then asks the desktop to show it and
// returns without waiting. A failure to create the folder throws
// std::filesystem::filesystem_error to the caller; a failure to show it is
// logged at ERROR as "Could not open log folder: <cause>" and returns normally.
void open_log_folder(const std::filesystem::path& folder);

}  // namespace zarvo
