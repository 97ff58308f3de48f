// Linux and the other POSIX desktops: the environment's proxy variables,
// which libcurl reads itself, are the system's proxy settings.
#include "inference/system_proxy.h"

namespace zarvo {

std::optional<std::string> system_proxy(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace zarvo
