// macOS: "open" hands an address to the user's default browser.
#include "desktop/process_launch.h"
#include "desktop/url_opener.h"

namespace zarvo {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  return launch_detached("open", {url});
}

}  // namespace zarvo
