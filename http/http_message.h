// One HTTP request as the dashboard server received it, and the answer the
// request handler gives back. The handler never touches a socket: it turns a
// request into the exact bytes to send.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace zarvo {

struct HttpRequest {
  std::string method;                                        // as sent, case kept
  std::string target;                                        // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;  // read by Content-Length (or chunked framing)

  // The value of the first header called `name`, compared without regard to
  // letter case; nullptr when there is none.
  const std::string* header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (equal_ignoring_case(field, name)) {
        return &value;
      }
    }
    return nullptr;
  }
};

// Which thread may answer a request. A quick one (the state, the page, a
// file, the metrics, an error answer) takes microseconds: the thread that
// read it answers it at once when no other request is being answered. One
// in turn waits for the server thread, one request at a time (a settings
// save, for instance, waits for the worker restart). One that may take long
// (a history range, CSV, the last results) goes to threads of its own, so
// that the others never wait for it.
enum class RequestLane { quick, in_turn, long_running };

struct HttpResponse {
  // Status line, headers, the blank line and, for answers held in memory,
  // the body: sent exactly as they are.
  std::string bytes;
  // A file answer's body, sent after `bytes` piece by piece: exactly
  // `file_size` bytes are taken from it. Null when there is no file to send.
  std::unique_ptr<std::istream> file;
  std::uintmax_t file_size = 0;
};

}  // namespace zarvo
