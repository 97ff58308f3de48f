/*
 * Turns the proxy variables into a ProxyChoice, reading them through the function the caller
 * passes in. environment_proxy asks the exception list first, then the scheme's own variables,
 * then the general ones, and cuts the value it finds down to host and port. proxy_exceptions_cover
 * needs no environment, so the matching of the system's own exceptions uses it too.
 */
#include "inference/proxy_environment.h"

#include <fmt/format.h>

#include <initializer_list>

#include "common/ascii.h"
#include "inference/http_transport.h"

namespace zarvo {

namespace {

// An empty value counts as not set and the search goes on: with https_proxy empty and HTTPS_PROXY
// "a:1" the result is "a:1".
std::optional<std::string> first_set(const EnvironmentReader& environment,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

bool proxy_exceptions_cover(std::string_view list, std::string_view host) {
  const std::string lower_host = ascii_lower(host);
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find_first_of(", \t", start), list.size());
    std::string_view entry = list.substr(start, end - start);
    // Moved on before the checks, so that `continue` cannot loop on the same blank entry. After
    // the last entry `start` is one past the size, which ends the loop.
    start = end + 1;
    if (entry.empty()) {
      continue;
    }
    if (entry == "*") {
      return true;
    }
    if (entry.starts_with('.')) {
      entry.remove_prefix(1);
    }
    if (entry.starts_with('[') && entry.ends_with(']')) {
      entry = entry.substr(1, entry.size() - 2);
    }
    const std::string lower_entry = ascii_lower(entry);
    // The dot test keeps out names that merely end alike: for "notexample.com" (14) and
    // "example.com" (11) it looks at index 2, a "t". The strict size comparison before it keeps
    // that index from going below 0.
    if (lower_host == lower_entry ||
        (lower_host.size() > lower_entry.size() && lower_host.ends_with(lower_entry) &&
         lower_host[lower_host.size() - lower_entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

ProxyChoice environment_proxy(std::string_view scheme, std::string_view host,
                              const EnvironmentReader& environment) {
  if (const std::optional<std::string> no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
      no_proxy && proxy_exceptions_cover(*no_proxy, host)) {
    return {ProxyChoice::Kind::direct, {}};
  }
  std::optional<std::string> proxy = equal_ignoring_case(scheme, "https")
                                         ? first_set(environment, {"https_proxy", "HTTPS_PROXY"})
                                         : first_set(environment, {"http_proxy"});
  if (!proxy) {
    proxy = first_set(environment, {"all_proxy", "ALL_PROXY"});
  }
  if (!proxy) {
    return {ProxyChoice::Kind::system, {}};
  }
  std::string_view server = *proxy;
  if (const size_t separator = server.find("://"); separator != std::string_view::npos) {
    if (!equal_ignoring_case(server.substr(0, separator), "http")) {
      // The rest of the address is left out: it may hold a password.
      throw HttpError(fmt::format(
          "the proxy of the environment is a {}:// proxy; only http:// proxies are supported",
          server.substr(0, separator)));
    }
    server.remove_prefix(separator + 3);
  }
  // The path goes before the user name and password, so that an "@" in the path is not taken for
  // their end: "u:p@proxy:3128/x@y" becomes "u:p@proxy:3128", then "proxy:3128".
  server = server.substr(0, server.find_first_of("/?#"));
  if (const size_t at = server.rfind('@'); at != std::string_view::npos) {
    server.remove_prefix(at + 1);
  }
  if (server.empty()) {
    return {ProxyChoice::Kind::system, {}};
  }
  // A colon inside brackets belongs to an IPv6 address: in "[::1]" a "]" follows the last colon,
  // so the result is "[::1]:1080", while "[::1]:3128" stays as it is.
  const size_t colon = server.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && server.find(']', colon) == std::string_view::npos;
  return {ProxyChoice::Kind::named, std::string(server) + (has_port ? "" : ":1080")};
}

}  // namespace zarvo
