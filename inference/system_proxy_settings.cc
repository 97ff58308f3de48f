/*
 * Decides from settings that were read beforehand which proxy a request takes, with no system call
 * of its own. proxy_from_settings picks the server by scheme and drops it when is_excepted covers
 * the host. That check tries each exception first as a network, then as a name by the rules of
 * proxy_exceptions_cover.
 */
#include <charconv>
#include <cstdint>

#include "common/ascii.h"
#include "inference/proxy_environment.h"
#include "inference/system_proxy.h"

namespace zarvo {

namespace {

constexpr int64_t kDefaultProxyPort = 1080;
constexpr int64_t kHighestPort = 65535;

// The four parts of a dotted IPv4 address, the missing ones 0 ("169.254"
// gives 169.254.0.0); nullopt when `text` is no such address.
std::optional<uint32_t> ipv4_address(std::string_view text) {
  uint32_t address = 0;
  int parts = 0;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    unsigned part = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), part);
    // from_chars stops at the first character that is no digit, so `end` has to be compared to
    // refuse "1a". The count goes up last, for a valid part only, and a fifth part is refused
    // before the shift below could push the first one out.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        part > 255 || ++parts > 4) {
      return std::nullopt;
    }
    address = address << 8 | part;
    if (dot == std::string_view::npos) {
      // "169.254" has given 0xA9FE after two parts; shifted by 16 bits it is 0xA9FE0000.
      return address << (8 * (4 - parts));
    }
    text.remove_prefix(dot + 1);
  }
}

// "169.254/16" covers 169.254.0.0 to 169.254.255.255.
bool network_covers(std::string_view entry, std::string_view host) {
  const size_t slash = entry.find('/');
  if (slash == std::string_view::npos) {
    return false;
  }
  const std::optional<uint32_t> network = ipv4_address(entry.substr(0, slash));
  const std::optional<uint32_t> address = ipv4_address(host);
  const std::string_view length_text = entry.substr(slash + 1);
  unsigned length = 0;
  const auto [end, error] =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (!network || !address || error != std::errc() ||
      end != length_text.data() + length_text.size() || length > 32) {
    return false;
  }
  // Shifting a 32-bit value by 32 is undefined, so length 0, which covers every IPv4 address, has
  // its own case. Length 16 gives 0xFFFF0000.
  const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
  return (*network & mask) == (*address & mask);
}

bool is_excepted(const SystemProxySettings& settings, std::string_view host) {
  // The colon is looked for as well because an IPv6 address such as "fd00::8" has no dot, yet is
  // no simple name.
  if (settings.exclude_simple_hostnames && host.find_first_of(".:") == std::string_view::npos) {
    return true;
  }
  for (std::string_view entry : settings.exceptions) {
    if (network_covers(entry, host)) {
      return true;
    }
    // "*.local" is the domain ".local" in the no_proxy list's terms.
    if (entry.starts_with("*.")) {
      entry.remove_prefix(1);
    }
    // proxy_exceptions_cover would split an entry at commas and blanks and match each piece by
    // itself, so an entry that holds one is not passed on.
    if (entry.find_first_of(", \t") == std::string_view::npos &&
        proxy_exceptions_cover(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> proxy_from_settings(const SystemProxySettings& settings,
                                               std::string_view scheme, std::string_view host) {
  const SystemProxySettings::Server& server =
      equal_ignoring_case(scheme, "https") ? settings.https : settings.http;
  if (!server.enabled || server.host.empty() || is_excepted(settings, host)) {
    return std::nullopt;
  }
  const int64_t port =
      server.port > 0 && server.port <= kHighestPort ? server.port : kDefaultProxyPort;
  // An IPv6 host needs brackets, or its own colons could not be told from the one before the port.
  const bool ipv6 = server.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(port);
}

}  // namespace zarvo
