/*
 * Gives environment_proxy a map in place of the process's environment, so the results do not
 * depend on the machine. choose wraps the map in a reader that returns std::nullopt for a name the
 * map lacks, while a name mapped to "" is set but empty.
 */
#include "inference/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inference/http_transport.h"

namespace zarvo {
namespace {

ProxyChoice choose(std::string_view scheme, std::string_view host,
                   const std::map<std::string, std::string>& variables) {
  return environment_proxy(scheme, host, [&](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
}

using Kind = ProxyChoice::Kind;

TEST(EnvironmentProxyTest, ChoosesAsLibcurlDoes) {
  EXPECT_EQ(choose("https", "api.example.com", {}), (ProxyChoice{Kind::system, ""}));
  EXPECT_EQ(choose("https", "api.example.com", {{"HTTPS_PROXY", "http://p:3128/"}}),
            (ProxyChoice{Kind::named, "p:3128"}));
  // The lower-case name wins when both are set, and a proxy without a port gets 1080.
  EXPECT_EQ(choose("https", "h", {{"https_proxy", "p"}, {"HTTPS_PROXY", "q:1"}}),
            (ProxyChoice{Kind::named, "p:1080"}));
  // The upper-case form for http:// is not read.
  EXPECT_EQ(choose("http", "h", {{"HTTP_PROXY", "p:1"}}), (ProxyChoice{Kind::system, ""}));
  EXPECT_EQ(choose("http", "h", {{"http_proxy", "user:pw@p:1"}}),
            (ProxyChoice{Kind::named, "p:1"}));
  EXPECT_EQ(choose("http", "h", {{"ALL_PROXY", "[::1]"}}),
            (ProxyChoice{Kind::named, "[::1]:1080"}));
  EXPECT_THROW(choose("https", "h", {{"all_proxy", "socks5://p:1"}}), HttpError);
}

TEST(EnvironmentProxyTest, NoProxyNamesHostsAndDomains) {
  // With a proxy set, a direct result can come only from the no_proxy list, and a named one shows
  // that the list did not cover the host.
  const std::map<std::string, std::string> base{{"https_proxy", "p:1"}};
  for (const char* list :
       {"*", "api.example.com", ".example.com", "example.com", "x, EXAMPLE.com"}) {
    auto variables = base;
    variables["no_proxy"] = list;
    EXPECT_EQ(choose("https", "api.example.com", variables), (ProxyChoice{Kind::direct, ""}))
        << list;
  }
  // "ample.com" ends the host but does not start after a dot, "api.example.com.au" is longer than
  // the host, and an empty list counts as unset.
  for (const char* list : {"ample.com", "api.example.com.au", ""}) {
    auto variables = base;
    variables["NO_PROXY"] = list;
    EXPECT_EQ(choose("https", "api.example.com", variables), (ProxyChoice{Kind::named, "p:1"}))
        << list;
  }
}

}  // namespace
}  // namespace zarvo
