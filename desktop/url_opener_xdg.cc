// Linux and other XDG desktops: xdg-open picks the user's default browser.
#include "desktop/process_launch.h"
#include "desktop/url_opener.h"

namespace zarvo {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  return launch_detached("xdg-open", {url});
}

}  // namespace zarvo
