// macOS's proxy settings (as SCDynamicStoreCopyProxies gives them) into the
// proxy of a request.
#include <gtest/gtest.h>

#include <string>

#include "inference/system_proxy.h"

namespace zarvo {
namespace {

// A company network's settings: both proxies on, the system's default exceptions.
SystemProxySettings office() {
  // The two servers differ in both host and port, so a wrong choice of scheme shows in the result.
  // Each call builds a new object, which a test may change without touching the others.
  return SystemProxySettings{
      .http = {.enabled = true, .host = "proxy.corp.example", .port = 3128},
      .https = {.enabled = true, .host = "secure-proxy.corp.example", .port = 8443},
      .exceptions = {"*.local", "169.254/16", "Intranet.Example", "10.1.2.3"},
      .exclude_simple_hostnames = true,
  };
}

TEST(SystemProxySettings, ProxyPerSchemeUnlessTheHostIsExcepted) {
  struct Case {
    std::string scheme;
    std::string host;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"https", "api.zarvo.example", "secure-proxy.corp.example:8443"},
      {"HTTPS", "api.zarvo.example", "secure-proxy.corp.example:8443"},
      {"http", "api.zarvo.example", "proxy.corp.example:3128"},
      // "*.local" covers the domain and its hosts.
      {"https", "printer.local", std::nullopt},
      {"https", "local", std::nullopt},
      {"https", "printer.locally.example", "secure-proxy.corp.example:8443"},
      // Names without a dot, as simple host names.
      {"https", "buildbox", std::nullopt},
      // The link-local network 169.254/16, and one address.
      {"https", "169.254.7.12", std::nullopt},
      {"https", "169.255.0.1", "secure-proxy.corp.example:8443"},
      {"https", "10.1.2.3", std::nullopt},
      {"https", "10.1.2.4", "secure-proxy.corp.example:8443"},
      // A name and its domain, without letter case.
      {"https", "wiki.intranet.example", std::nullopt},
      {"https", "notintranet.example", "secure-proxy.corp.example:8443"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxy_from_settings(office(), c.scheme, c.host), c.proxy)
        << c.scheme << " " << c.host;
  }
}

// The steps change one settings object in turn, so their order matters: the http checks rely on
// what office() set, and the https server is replaced as a whole further down.
TEST(SystemProxySettings, OffEmptyOrWithoutPort) {
  SystemProxySettings settings = office();
  settings.https.enabled = false;
  EXPECT_EQ(proxy_from_settings(settings, "https", "api.zarvo.example"), std::nullopt);
  EXPECT_EQ(proxy_from_settings(settings, "http", "api.zarvo.example"), "proxy.corp.example:3128");

  // The http proxy is still enabled here, so the empty host alone leads to the direct connection.
  settings.http.host.clear();
  EXPECT_EQ(proxy_from_settings(settings, "http", "api.zarvo.example"), std::nullopt);

  // Zero, a negative number and one above 65535 are all unusable as a port, and each falls back to
  // 1080.
  for (const int64_t port : {int64_t{0}, int64_t{-1}, int64_t{70000}}) {
    settings.https = {.enabled = true, .host = "proxy.example", .port = port};
    EXPECT_EQ(proxy_from_settings(settings, "https", "api.zarvo.example"), "proxy.example:1080")
        << port;
  }
  settings.https = {.enabled = true, .host = "fd00::8", .port = 3128};
  EXPECT_EQ(proxy_from_settings(settings, "https", "api.zarvo.example"), "[fd00::8]:3128");
}

// An entry that fails as a network is still tried as a host name, so this also shows that none of
// these texts matches a host that way.
TEST(SystemProxySettings, MalformedNetworkExceptionsCoverNothing) {
  SystemProxySettings settings = office();
  // In order: a prefix length above 32, a part above 255, an empty part, no address before the
  // slash, and five parts.
  settings.exceptions = {"169.254/40", "300.1/8", "10..1/8", "/8", "10.0.0.0.0/8"};
  settings.exclude_simple_hostnames = false;
  for (const char* host : {"169.254.1.1", "10.0.0.1", "300.1.0.0"}) {
    EXPECT_EQ(proxy_from_settings(settings, "https", host), "secure-proxy.corp.example:8443")
        << host;
  }
}

}  // namespace
}  // namespace zarvo
