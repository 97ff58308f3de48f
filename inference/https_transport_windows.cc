/*
 * Makes WinHTTP the library behind every transport that make_https_transport returns.
 */
#include "inference/https_transport.h"
#include "inference/winhttp_transport.h"

namespace zarvo {

std::unique_ptr<HttpTransport> make_https_transport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace zarvo
