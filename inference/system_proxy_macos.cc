// macOS: the network settings' proxies, from SystemConfiguration loaded at
// run time (SCDynamicStoreCopyProxies, declared here by hand). Read afresh
// for each request, so that a change of network takes effect at once.
#include "common/apple_framework_macos.h"
#include "inference/system_proxy.h"

namespace zarvo {

namespace {

using CopyProxies = CfRef(CfRef store);

// nullptr when SystemConfiguration or Core Foundation does not load.
CopyProxies* copy_proxies() {
  static CopyProxies* const function = []() -> CopyProxies* {
    const std::optional<AppleFramework> framework = AppleFramework::load("SystemConfiguration");
    CopyProxies* found = nullptr;
    if (!framework || core_foundation() == nullptr ||
        !framework->find("SCDynamicStoreCopyProxies", found)) {
      return nullptr;
    }
    return found;
  }();
  return function;
}

SystemProxySettings::Server server(const CoreFoundation& cf, CfRef proxies, const char* enable,
                                   const char* host, const char* port) {
  return SystemProxySettings::Server{
      .enabled = cf_dictionary_bool(cf, proxies, enable).value_or(false),
      .host = cf_dictionary_string(cf, proxies, host).value_or(""),
      .port = cf_dictionary_integer(cf, proxies, port).value_or(0),
  };
}

}  // namespace

std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host) {
  CopyProxies* copy = copy_proxies();
  if (copy == nullptr) {
    return std::nullopt;
  }
  const CoreFoundation& cf = *core_foundation();
  const CfOwned proxies(copy(nullptr));
  if (proxies.get() == nullptr) {
    return std::nullopt;
  }
  SystemProxySettings settings{
      .http = server(cf, proxies.get(), "HTTPEnable", "HTTPProxy", "HTTPPort"),
      .https = server(cf, proxies.get(), "HTTPSEnable", "HTTPSProxy", "HTTPSPort"),
      .exclude_simple_hostnames =
          cf_dictionary_bool(cf, proxies.get(), "ExcludeSimpleHostnames").value_or(false),
  };
  if (const CfRef exceptions = cf_dictionary_array(cf, proxies.get(), "ExceptionsList")) {
    for (long i = 0; i < cf.array_get_count(exceptions); ++i) {
      if (std::optional<std::string> entry =
              cf_string_value(cf, cf.array_get_value(exceptions, i))) {
        settings.exceptions.push_back(std::move(*entry));
      }
    }
  }
  return proxy_from_settings(settings, scheme, host);
}

}  // namespace zarvo
