// Reading the settings file.
#pragma once

#include <filesystem>

#include "settings/settings_types.h"

namespace zarvo {

// The settings in the file at `path`: empty settings when nothing exists
// there (nothing is created). The file is decoded from the locale's encoding
// and read with the YAML reader when the program is built with one
// (ZARVO_WITH_YAML), else with the line reader.
// Throws SettingsError when the file cannot be read or decoded, the YAML
// reader cannot parse it, or its document is not a mapping and does not
// count as false.
Settings load_config(const std::filesystem::path& path);

}  // namespace zarvo
