// The proxy that the system's own settings name, for libcurl, which reads
// only the environment's proxy variables: on macOS the network settings
// (SystemConfiguration, loaded at run time; system_proxy_macos.cc), on
// Linux none (system_proxy_none.cc): its desktops hand their proxy to
// programs through those variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// What SCDynamicStoreCopyProxies gives of the proxies for web requests.
struct SystemProxySettings {
  struct Server {
    bool enabled = false;  // "HTTPEnable", "HTTPSEnable"
    std::string host;      // "HTTPProxy", "HTTPSProxy"
    int64_t port = 0;      // "HTTPPort", "HTTPSPort"; 0 when not given
  };
  Server http;
  Server https;
  // "ExceptionsList": "*.local", "example.com", "169.254/16" (a network).
  std::vector<std::string> exceptions;
  bool exclude_simple_hostnames = false;  // "ExcludeSimpleHostnames": names without a dot
};

// The proxy ("host:port") that `settings` name for a request over `scheme`
// ("http" or "https") to `host` (without brackets or port); nullopt for a
// direct connection. A proxy without a usable port gets 1080, libcurl's.
std::optional<std::string> proxy_from_settings(const SystemProxySettings& settings,
                                               std::string_view scheme, std::string_view host);

// The system's proxy for the request; nullopt when it names none or cannot
// be read.
std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host);

}  // namespace zarvo
