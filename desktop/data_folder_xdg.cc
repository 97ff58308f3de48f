// XDG desktops: the user's data folder, named by $XDG_DATA_HOME. The base
// directory rules ignore a relative value, which would depend on the folder
// the program was started in.
#include <cstdlib>

#include "common/home_dir.h"
#include "desktop/data_folder.h"

namespace zarvo {

std::filesystem::path get_data_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && std::filesystem::path(data_home).is_absolute()) {
    return std::filesystem::path(data_home) / "zarvo-desktop";
  }
  return home_dir() / ".local" / "share" / "zarvo-desktop";
}

}  // namespace zarvo
