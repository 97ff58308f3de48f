// Where the persistent settings file lives, and how its folders are made.
#pragma once

#include <filesystem>

namespace zarvo {

// The settings folder, home/.zarvo, created with any missing parents when
// it does not exist. Throws SettingsError when it cannot be created.
std::filesystem::path get_settings_dir();

// The persistent settings file, get_settings_dir()/config.yaml; the folder
// exists after the call.
std::filesystem::path get_settings_path();

// Creates `folder` and any missing parents, each new one readable, writable
// and searchable by its owner only (0700; on Windows the access rights of the
// parent, private in the user's profile); existing folders keep their modes.
// Throws SettingsError naming the folder that cannot be made.
void create_private_folders(const std::filesystem::path& folder);

}  // namespace zarvo
