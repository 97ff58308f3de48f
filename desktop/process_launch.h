// Starting a helper program (a file manager, a browser) without waiting.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarvo {

// Starts `program`, looked up on the search path, with `args`, and does not
// wait for it (a background thread reaps it). Returns a description of the
// failure when it cannot be started, e.g. when it is not installed.
std::optional<std::string> launch_detached(const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace zarvo
