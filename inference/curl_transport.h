// The HTTP transport of the running program, on libcurl.
#pragma once

#include "inference/http_transport.h"

namespace zarvo {

// libcurl is loaded by the first exchange of the process (see curl_library.h);
// when it cannot be, every exchange throws HttpError saying why.
//
// Every exchange gets a new easy handle and a new connection, closed after
// the answer, so instances hold no state and serve any number of threads.
//
// HTTP/1.1 only; certificate chain and host name are always verified against
// the system's roots; proxies come from the environment as libcurl reads it
// (http_proxy, https_proxy, all_proxy, no_proxy); no compression is asked
// for. Redirects (301, 302, 303, 307, 308) are followed by perform_exchange
// (inference/exchange.h, shared with the WinHTTP transport) rather than by
// libcurl, which would send every header to any host: at most 10, to http://
// and https:// only, and to https:// only once the exchange began on
// https:// so that a header value never falls back to clear text. A header
// of HeaderScope::request_origin is left off from the first hop that leaves
// the origin of the request's address. The time-out bounds connecting and
// every stretch in which no byte moves either way; the whole exchange ends
// after kTimeoutsPerExchange times it. Bodies are read only as far as
// ServiceRequest allows. Sockets are opened close-on-exec.
class CurlTransport final : public HttpTransport {
 public:
  ServiceAnswer perform(const ServiceRequest& request) override;
};

}  // namespace zarvo
