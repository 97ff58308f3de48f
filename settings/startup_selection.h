// Which settings start-up uses, and from which file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings_types.h"

namespace zarvo {

struct StartupSettings {
  Settings settings;
  // Always the persistent settings file (get_config_path), which every later
  // save writes to, even when the settings came from a --config file.
  std::filesystem::path path;
  // The file the settings came from: the --config file in case A when the
  // persistent file was there already (a save then starts from it), else
  // `path`.
  std::filesystem::path source;
};

// Chooses the start-up settings, given the --config option:
//  A. the option names something that exists: the settings are read from it;
//     they seed the persistent file when that does not exist yet, which is
//     otherwise neither read nor changed;
//  B. else, when the persistent file exists: the settings are read from it;
//  C. else: the first-run defaults, written to the persistent file.
// The settings folder is created in every case. An empty option, or one
// naming nothing, is passed over in silence. Throws SettingsError.
StartupSettings select_startup_settings(const std::optional<std::string>& config_option);

}  // namespace zarvo
