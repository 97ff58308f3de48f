/*
 * Finds the settings folder under the user's home, creating it on each request if needed.
 */
#include "settings/settings_paths.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "common/home_dir.h"
#include "settings/settings_types.h"

namespace zarvo {

std::filesystem::path get_settings_dir() {
  std::filesystem::path home;
  try {
    home = home_dir();
  } catch (const std::runtime_error& error) {
    throw SettingsError(std::string("cannot find the settings folder: ") + error.what());
  }
  std::filesystem::path folder = home / ".zarvo";
  // Outside the try block, so its SettingsError, itself a runtime_error, does not get the prefix
  // above.
  create_private_folders(folder);
  return folder;
}

std::filesystem::path get_settings_path() { return get_settings_dir() / "config.yaml"; }

}  // namespace zarvo
