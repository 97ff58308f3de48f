/*
 * Locates the settings file under the user's home directory and creates its folder along the way.
 * Asking for the path goes through get_config_dir, so it leaves the folder behind even when no
 * file is written. A home that cannot be found and a folder that cannot be made both end in
 * SettingsError.
 */
#include "settings/config_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/home_dir.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

[[noreturn]] void fail_folder(const std::filesystem::path& folder, int error) {
  throw SettingsError("cannot create folder " + folder.string() + ": " + std::strerror(error));
}

}  // namespace

void create_private_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) {
    return;
  }
  const std::filesystem::path parent = folder.parent_path();
  // A root path is its own parent, so the second test stops the recursion there.
  if (!parent.empty() && parent != folder) {
    create_private_folders(parent);
  }
  // mkdir rather than std::filesystem, which cannot give the new folder its mode.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int error = errno;
    if (error != EEXIST) {
      fail_folder(folder, error);
    }
    // EEXIST is harmless if another process has just made the folder, but not if a file has the
    // name.
    if (!std::filesystem::is_directory(folder, ignored)) {
      fail_folder(folder, ENOTDIR);
    }
  }
}

std::filesystem::path get_config_dir() {
  std::filesystem::path home;
  try {
    home = home_dir();
  } catch (const std::runtime_error& error) {
    throw SettingsError(std::string("cannot find the settings folder: ") + error.what());
  }
  std::filesystem::path folder = home / ".zarvo";
  create_private_folders(folder);
  return folder;
}

std::filesystem::path get_config_path() { return get_config_dir() / "config.yaml"; }

}  // namespace zarvo
