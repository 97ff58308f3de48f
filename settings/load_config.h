// Reading the settings file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/settings_types.h"

namespace zarvo {

// The settings in the file at `path`: empty settings when nothing exists
// there (nothing is created). The file is decoded from the locale's encoding
// and read with the YAML reader when the program is built with one
// (ZARVO_WITH_YAML), else with the line reader.
// Throws SettingsError when the file cannot be read or decoded, is larger
// than kMaxSettingsFileBytes, the YAML reader cannot parse it (its nesting
// included: see yaml_reader.h), or its document is not a mapping and does
// not count as false.
Settings load_config(const std::filesystem::path& path);

// The settings that `bytes`, the content of the file at `path`, hold: decoded
// and read as load_config does. Throws SettingsError naming `path`.
Settings read_settings_bytes(const std::string& bytes, const std::filesystem::path& path);

// The settings that the UTF-8 `text` holds, read with the reader of this
// build: the YAML reader when it has one (ZARVO_WITH_YAML), else the line
// reader. The one place that chooses, for the file and for the writer's check
// of each line it writes. Throws SettingsError as the YAML reader does.
Settings read_settings_text(std::string_view text);

// A settings file holds a few lines; the limit keeps a file that is not one
// from tying up start-up.
inline constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

}  // namespace zarvo
