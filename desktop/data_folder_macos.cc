// macOS: the user's Application Support folder.
#include "common/home_dir.h"
#include "desktop/data_folder.h"

namespace zarvo {

std::filesystem::path get_data_folder() {
  return home_dir() / "Library" / "Application Support" / "ZarvoDesktop";
}

}  // namespace zarvo
