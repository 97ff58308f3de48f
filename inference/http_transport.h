// The seam between the inference client and the network: one HTTP exchange,
// behind a small interface so it can be mocked out for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo {

enum class HttpMethod { get, post };

// Where a header goes when the request is redirected. The origin of an
// address is its scheme, host and port.
enum class HeaderScope {
  any_origin,
  // Only to the origin of ServiceRequest::url; once a redirect leaves it, the
  // header stays off for the rest of the exchange, a way back included.
  request_origin,
};

struct HttpHeader {
  std::string name;
  std::string value;  // the bytes sent on the wire; never CR, LF or NUL
  HeaderScope scope = HeaderScope::any_origin;
};

// The most bytes of a success body that a transport reads by default.
inline constexpr size_t kDefaultMaxBody = size_t{1} << 20;

// The whole exchange, redirects included, ends after this many times
// ServiceRequest::timeout, so that an answer that trickles in byte by byte,
// each within the time-out, cannot hold the caller without end.
inline constexpr int kTimeoutsPerExchange = 3;

struct ServiceRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;  // absolute, http:// or https://
  // Exactly the headers to send; the transport adds only Host and, with a body,
  // Content-Length.
  std::vector<HttpHeader> headers;
  std::string body;  // sent with HttpMethod::post only
  // Bounds connecting and every wait for data; see kTimeoutsPerExchange
  // for the whole.
  std::chrono::duration<double> timeout{0};
  // A success body (status 200..299) longer than this fails the exchange.
  size_t max_body = kDefaultMaxBody;
  // Of the body of an answer whose status lies outside 200..299, at most this
  // many bytes are read and returned; the rest is dropped unread.
  size_t max_error_body = 0;
};

// The final answer, after any redirects.
struct ServiceAnswer {
  int status = 0;
  std::string body;
  // Its Retry-After header, trimmed of blanks; empty when it had none.
  std::string retry_after = {};
};

// No answer arrived. what() describes why, fit to show to the user; it never
// repeats a header value.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends the request on a connection of its own and waits for the final
  // answer, whatever its status. Throws HttpError when there is none, and
  // when a success body is longer than max_body.
  // Implementations may be used by several threads at once.
  virtual ServiceAnswer perform(const ServiceRequest& request) = 0;
};

}  // namespace zarvo
