/*
 * Makes libcurl the transport by returning a new CurlTransport per call.
 */
#include "inference/curl_transport.h"
#include "inference/https_transport.h"

namespace zarvo {

std::unique_ptr<HttpTransport> make_https_transport() { return std::make_unique<CurlTransport>(); }

}  // namespace zarvo
