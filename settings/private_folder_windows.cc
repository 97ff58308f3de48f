// Folders on Windows, which has no modes: a new folder takes the access
// rights of its parent.
#include <system_error>

#include "settings/settings_paths.h"
#include "settings/settings_types.h"

namespace zarvo {

void create_private_folders(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) {
    return;
  }
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    throw SettingsError("cannot create folder " + folder.string() + ": " + error.message());
  }
}

}  // namespace zarvo
