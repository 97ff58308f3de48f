// Opening an address in the user's default browser.
#pragma once

#include <optional>
#include <string>

namespace zarvo {

// Returns a description of the failure when no browser could be started.
std::optional<std::string> open_in_default_browser(const std::string& url);

}  // namespace zarvo
