// The seam between the inference client and the network: one HTTP exchange,
// behind a small interface so it can be mocked out for tests.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo {

enum class HttpMethod { get, post };

// Whether the transport reads the body of an answer whose status lies outside
// 200..299. With `skip` the body is dropped unread and only the status comes back.
enum class ErrorBody { read, skip };

struct HttpHeader {
  std::string name;
  std::string value;  // the bytes sent on the wire; never CR, LF or NUL
};

struct ServiceRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;  // absolute, http:// or https://
  // Exactly the headers to send; the transport adds only Host and, with a body,
  // Content-Length.
  std::vector<HttpHeader> headers;
  std::string body;  // sent with HttpMethod::post only
  // Bounds connecting and every wait for data, not the whole exchange.
  std::chrono::duration<double> timeout{0};
  ErrorBody error_body = ErrorBody::read;
};

// The final answer, after any redirects.
struct ServiceAnswer {
  int status = 0;
  std::string body;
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
  // answer, whatever its status. Throws HttpError when there is none.
  // Implementations may be used by several threads at once.
  virtual ServiceAnswer perform(const ServiceRequest& request) = 0;
};

}  // namespace zarvo
