// Folders made with mode 0700, which std::filesystem cannot give them.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "settings/settings_paths.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

[[noreturn]] void fail_folder(const std::filesystem::path& folder, int error) {
  throw SettingsError("cannot create folder " + folder.string() + ": " + std::strerror(error));
}

}  // namespace

// Missing parents are made first, by recursion, since mkdir creates one level. A folder that
// already exists keeps its mode.
void create_private_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) {
    return;
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    create_private_folders(parent);
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Saved before another call can change errno.
    const int error = errno;
    if (error != EEXIST) {
      fail_folder(folder, error);
    }
    // The name may have appeared since the first check: a folder is accepted, anything else is
    // reported as ENOTDIR.
    if (!std::filesystem::is_directory(folder, ignored)) {
      fail_folder(folder, ENOTDIR);
    }
  }
}

}  // namespace zarvo
