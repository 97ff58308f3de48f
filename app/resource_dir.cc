/*
 * Builds data-file paths from the executable's location; an absolute argument to resource_path
 * replaces that base entirely.
 */
#include "app/resource_dir.h"

#include "desktop/exe_path.h"

namespace zarvo {

std::filesystem::path resource_dir() {
  return get_exe_path().parent_path() / "resources";
}

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  return resource_dir() / relative;
}

}  // namespace zarvo
