// The HTTP transport of the running program on Windows, on WinHTTP.
#pragma once

#include "inference/http_transport.h"

namespace zarvo {

// Every exchange opens a WinHTTP session of its own and closes it after the
// answer, so each request goes on a new connection and instances hold no
// state and serve any number of threads.
//
// HTTP/1.1 only; TLS checks the certificate chain and host name against the
// system's certificate store (WinHTTP's defaults, never relaxed); no
// compression is asked for; no cookies, no automatic authentication. Proxies:
// a host that no_proxy (or NO_PROXY) names goes direct; else the proxy
// variable of the environment for the scheme (http_proxy for http://,
// https_proxy or HTTPS_PROXY for https://, then all_proxy or ALL_PROXY), an
// http:// proxy, when one is set; else the user's system proxy settings
// (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, which covers the settings of the
// current user and automatic discovery). Redirects are followed here, by the
// rules of inference/exchange.h, rather than by WinHTTP, which would send
// every header to any host. The time-out bounds resolving, connecting,
// sending and every wait for data; the whole exchange ends after
// kTimeoutsPerExchange times it (WinHTTP's limit on receiving the whole
// head of an answer is set to what is left of it). Bodies are read only as
// far as ServiceRequest allows.
//
// Header values go out as their bytes where WinHTTP takes bytes
// (winhttp_sends_header_bytes); elsewhere each byte is handed to WinHTTP as
// the character of the same number (Latin-1), which WinHTTP then encodes by
// rules of its own (Wine: UTF-8). Only bytes beyond ASCII differ.
class WinHttpTransport final : public HttpTransport {
 public:
  ServiceAnswer perform(const ServiceRequest& request) override;
};

// Whether this WinHTTP has WinHttpAddRequestHeadersEx, which takes header
// values as bytes (Windows 10 2004 and later, not Wine 8).
bool winhttp_sends_header_bytes();

}  // namespace zarvo
