// Which proxy the environment's proxy variables choose for an address, read
// as libcurl reads them, for a transport whose library does not read them
// itself (WinHTTP). Platform-neutral.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

struct ProxyChoice {
  enum class Kind {
    system,  // the environment names no proxy: the system's proxy settings decide
    direct,  // no_proxy names the host: no proxy
    named,   // the proxy `server`
  };
  Kind kind = Kind::system;
  std::string server;  // host:port, for Kind::named
  bool operator==(const ProxyChoice&) const = default;
};

// The value of an environment variable, or std::nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Whether a list of host names and addresses that take no proxy, separated
// by commas or blanks, covers `host`: it holds "*", the host, or a domain of
// it (".example.com" and "example.com" both cover "api.example.com"),
// without letter case; an address may be in brackets.
bool proxy_exceptions_cover(std::string_view list, std::string_view host);

// The proxy for a request to `host` (without brackets or port) over `scheme`
// ("http" or "https"): direct when no_proxy (else NO_PROXY), a list of host
// names and addresses separated by commas or blanks, holds "*", the host, or
// a domain of it (".example.com" and "example.com" both cover
// "api.example.com"); else the first set and non-empty of http_proxy (for
// http; its upper-case form is not read, as CGI programs may have it set by a
// client) or https_proxy and HTTPS_PROXY (for https), then all_proxy and
// ALL_PROXY: an http:// proxy, given with or without its scheme, whose port
// is 1080 when it names none; user name and password in it are ignored.
// Throws HttpError when the variable names a proxy of another kind.
ProxyChoice environment_proxy(std::string_view scheme, std::string_view host,
                              const EnvironmentReader& environment);

}  // namespace zarvo
