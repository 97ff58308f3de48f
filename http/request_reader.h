// Turns the bytes a client sends into one request, with no socket in sight:
// the server hands it whatever has arrived, piece by piece, and learns when
// the request is whole, when it earns an error answer, or when it gets no
// answer at all.
//
// Requests are HTTP/1.x with a header section of at most kHeaderLimit bytes
// and a body of at most kBodyLimit bytes, read by Content-Length or chunked
// framing. Beyond the limits the answer is 431 and 413; a request line that
// names HTTP/2.0 or later gets 505; any other malformed request 400, and so
// does a body of unknown length (chunks cut off before the last one, a
// Transfer-Encoding that does not end in chunked), which is never taken for
// an empty one. A blank first line, and a client that closes before its
// header section is whole, get no answer; so does a POST whose Content-Length
// is not a length, as the control routes abandon such a request without a
// word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/http_message.h"

namespace zarvo {

struct ReadOutcome {
  enum class Kind { request, error_answer, no_answer };

  Kind kind = Kind::no_answer;
  HttpRequest request;  // request: everything but `client`, which the reader does not know
  int status = 0;       // error_answer: 400, 413, 431 or 505
  bool head = false;    // error_answer: the request was a HEAD, so the answer has no body
  std::string failure;  // no_answer: what to report; empty when nothing is worth a report
};

class RequestReader {
 public:
  static constexpr size_t kHeaderLimit = 64 * 1024;
  static constexpr uint64_t kBodyLimit = 1024 * 1024;

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Takes the next bytes from the client. Returns the outcome as soon as it
  // is decided, std::nullopt while more bytes are needed. Bytes after a
  // complete request are ignored. Not to be called once an outcome was given.
  std::optional<ReadOutcome> take(std::string_view bytes);

  // The client sends nothing more (it closed its side). A request whose
  // header section is whole is answered with the part of its body that came,
  // unless that body comes in chunks (400).
  ReadOutcome finish();

  // Whether any byte has arrived, so that a client that never sent one can
  // be dropped without a report.
  bool started() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

// The outcome for a client that sends `bytes` and then closes its side.
ReadOutcome read_request(std::string_view bytes);

// A POST body as the routes that change something read it: a chunked body
// as it came, one by Content-Length likewise; an empty one, and no
// Content-Length at all, is an empty object; anything else must be one JSON
// object. Throws (abandoning the request) on a Content-Length that is not a
// decimal integer, a body that is not JSON or a JSON value that is not an
// object.
JsonObject read_body_object(const HttpRequest& request);

}  // namespace zarvo
