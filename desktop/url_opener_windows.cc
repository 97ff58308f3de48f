// Windows: the shell opens a web address in the user's default browser.
#include "desktop/shell_open_windows.h"
#include "desktop/url_opener.h"

namespace zarvo {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  return shell_open(url, L"open");
}

}  // namespace zarvo
