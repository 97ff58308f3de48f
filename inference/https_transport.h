// The one way to obtain the HTTP and HTTPS transport of the platform the
// program is built for: libcurl (CurlTransport) on Linux and other POSIX
// systems, WinHTTP (WinHttpTransport) on Windows. Both follow the rules of
// inference/exchange.h and word their failures alike.
#pragma once

#include <memory>

#include "inference/http_transport.h"

namespace zarvo {

// A new transport; it holds no state, so one serves any number of threads.
std::unique_ptr<HttpTransport> make_https_transport();

}  // namespace zarvo
