// The user's home directory, taken afresh from the environment at each call.
#pragma once

#include <filesystem>

namespace zarvo {

// $HOME when set and not empty, else the password database's entry for the
// current user; on Windows %USERPROFILE%, else the shell's profile folder.
// Throws std::runtime_error when neither gives a folder.
std::filesystem::path home_dir();

}  // namespace zarvo
