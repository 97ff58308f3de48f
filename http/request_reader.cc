#include "http/request_reader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "common/json_text.h"
#include "common/number_text.h"

namespace zarvo {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::string_view first_line(std::string_view bytes) { return bytes.substr(0, bytes.find('\n')); }

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The parser takes only HTTP/1.x, so a later version is recognised here to
// get its own status rather than a plain 400.
bool names_http_2_or_later(std::string_view line) {
  while (line.ends_with('\r') || line.ends_with(' ')) {
    line.remove_suffix(1);
  }
  line = line.substr(line.find_last_of(' ') + 1);
  if (!line.starts_with("HTTP/")) {
    return false;
  }
  line.remove_prefix(5);
  const size_t point = line.find('.');
  const std::string_view major = line.substr(0, point);
  const std::string_view minor = point == std::string_view::npos ? "" : line.substr(point + 1);
  const auto all_digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  unsigned major_number = 0;
  const auto [end, error] =
      std::from_chars(major.data(), major.data() + major.size(), major_number);
  return all_digits(major) && all_digits(minor) &&
         (error == std::errc::result_out_of_range || major_number >= 2);
}

constexpr std::string_view kShortestChunkedEnd = "0\r\n\r\n";

ReadOutcome no_answer(std::string failure = {}) {
  ReadOutcome outcome;
  outcome.failure = std::move(failure);
  return outcome;
}

ReadOutcome error_answer_outcome(int status, bool head) {
  ReadOutcome outcome;
  outcome.kind = ReadOutcome::Kind::error_answer;
  outcome.status = status;
  outcome.head = head;
  return outcome;
}

}  // namespace

class RequestReader::Impl {
 public:
  Impl() {
    m_parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    m_parser.body_limit(kBodyLimit);
    m_parser.eager(true);  // the body in the same call as the header when it is there
  }

  std::optional<ReadOutcome> take(std::string_view bytes) {
    if (bytes.empty()) {
      return std::nullopt;
    }
    m_started = true;
    ++m_takes;
    if (m_refused_line) {
      m_pending.append(bytes);
      return judge_refused_line();
    }
    if (!m_parser.is_header_done()) {
      m_head.append(bytes);
    }
    // The parser wants a header section whole in one piece: what it could
    // not use yet waits in m_pending for the bytes that complete it.
    std::string_view data = bytes;
    if (!m_pending.empty()) {
      m_pending.append(bytes);
      data = m_pending;
      // Boost 1.74 asserts when it looks again at a bare final chunk "0\r\n"
      // with one byte more (a wrong assertion, fixed in later versions). Such
      // four bytes can neither end the body nor be refused, so they wait.
      if (m_parser.is_header_done() && data.size() < kShortestChunkedEnd.size() &&
          data.starts_with(kShortestChunkedEnd.substr(0, 3))) {
        return std::nullopt;
      }
    }
    size_t used = 0;
    error_code ec;
    while (used < data.size() && !m_parser.is_done()) {
      const size_t now =
          m_parser.put(boost::asio::buffer(data.data() + used, data.size() - used), ec);
      used += now;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || now == 0) {
        break;
      }
    }
    m_consumed += used;
    if (ec && m_consumed == 0 && ec != http::error::header_limit) {
      // A refused request line is answered by what the whole line names.
      m_refused_line = ec;
      m_pending.assign(data);
      return judge_refused_line();
    }
    if (ec) {
      return refused(ec, data.substr(used));
    }
    if (m_parser.is_done()) {
      return request();
    }
    if (m_pending.empty()) {
      m_pending.assign(data.substr(used));
    } else {
      m_pending.erase(0, used);
    }
    return std::nullopt;
  }

  ReadOutcome finish() {
    if (!m_started) {
      return no_answer();
    }
    if (m_refused_line) {
      return refused(m_refused_line, m_pending);
    }
    if (!m_parser.is_header_done() && m_takes > 1) {
      // Once it has had to wait for more, the parser looks at a header
      // section only when it is whole, while given the same bytes at once it
      // finds a fault in the lines that came. The outcome must not depend on
      // how the bytes arrived, so the head is judged as if it came at once.
      Impl at_once;
      if (std::optional<ReadOutcome> outcome = at_once.take(m_head)) {
        return std::move(*outcome);
      }
      return at_once.finish();
    }
    error_code ec;
    m_parser.put_eof(ec);
    if (ec == http::error::partial_message && m_parser.is_header_done() && m_parser.chunked()) {
      // A body by Content-Length is taken as far as it came; one in chunks
      // that never came to its last chunk is not taken at all.
      return error_answer_outcome(400, m_parser.get().method() == http::verb::head);
    }
    if (!ec || (ec == http::error::partial_message && m_parser.is_header_done())) {
      return request();
    }
    if (ec == http::error::partial_message) {
      return no_answer();  // closed before the header section was whole
    }
    return refused(ec, m_pending);
  }

  bool started() const { return m_started; }

 private:
  // The outcome for the refused request line once it has come whole.
  std::optional<ReadOutcome> judge_refused_line() {
    if (m_pending.find('\n') == std::string::npos && m_pending.size() < kHeaderLimit) {
      return std::nullopt;
    }
    return refused(m_refused_line, m_pending);
  }

  // The outcome for a parse error; `unparsed` starts where the parser stopped.
  ReadOutcome refused(const error_code& ec, std::string_view unparsed) {
    // Nothing is consumed before the request line is whole (the parser may
    // wait for the whole header section first), so until then the request
    // line is at the front of the unparsed bytes.
    const auto parsed_method = m_parser.get().method_string();
    const std::string_view method =
        m_consumed > 0 ? std::string_view(parsed_method.data(), parsed_method.size())
                       : unparsed.substr(0, unparsed.find(' '));
    const bool head = method == "HEAD";
    if (ec == http::error::header_limit) {
      return error_answer_outcome(431, head);
    }
    if (ec == http::error::body_limit) {
      return error_answer_outcome(413, head);
    }
    // A POST's body is read by its Content-Length; one that is no length
    // leaves no body to act on, and such a request gets no answer at all.
    if (ec == http::error::bad_content_length && method == "POST") {
      return no_answer("the Content-Length is not a length");
    }
    if (m_consumed == 0) {
      const std::string_view line = first_line(unparsed);
      if (is_blank(line)) {
        return no_answer();
      }
      return error_answer_outcome(names_http_2_or_later(line) ? 505 : 400, head);
    }
    return error_answer_outcome(400, head);
  }

  ReadOutcome request() {
    http::request<http::string_body>& message = m_parser.get();
    // A request whose Transfer-Encoding does not end in chunked has a body
    // of unknown length, which must not be taken for an empty one.
    if (!m_parser.chunked() && message.find(http::field::transfer_encoding) != message.end()) {
      return error_answer_outcome(400, message.method() == http::verb::head);
    }
    ReadOutcome outcome;
    outcome.kind = ReadOutcome::Kind::request;
    outcome.request.method = std::string(message.method_string());
    outcome.request.target = std::string(message.target());
    for (const auto& field : message) {
      outcome.request.headers.emplace_back(std::string(field.name_string()),
                                           std::string(field.value()));
    }
    outcome.request.body = std::move(message.body());
    return outcome;
  }

  http::request_parser<http::string_body> m_parser;
  std::string m_pending;  // received, not yet taken by the parser
  std::string m_head;     // received while the header section was not whole
  size_t m_consumed = 0;  // taken by the parser
  int m_takes = 0;
  error_code m_refused_line;  // set: the parser refused the request line, not yet whole
  bool m_started = false;
};

RequestReader::RequestReader() : m_impl(std::make_unique<Impl>()) {}

RequestReader::~RequestReader() = default;

std::optional<ReadOutcome> RequestReader::take(std::string_view bytes) {
  return m_impl->take(bytes);
}

ReadOutcome RequestReader::finish() { return m_impl->finish(); }

bool RequestReader::started() const { return m_impl->started(); }

ReadOutcome read_request(std::string_view bytes) {
  RequestReader reader;
  if (std::optional<ReadOutcome> outcome = reader.take(bytes)) {
    return std::move(*outcome);
  }
  return reader.finish();
}

JsonObject read_body_object(const HttpRequest& request) {
  // The reader gives a request with a Transfer-Encoding only when its body
  // came whole in chunks; no chunk but the last one is an empty body.
  const bool chunked = request.header("Transfer-Encoding") != nullptr;
  const std::string* length_text = request.header("Content-Length");
  if (!chunked && length_text == nullptr) {
    return {};
  }
  if (!chunked) {
    const std::optional<int64_t> length = parse_integer_text(*length_text);
    if (!length || *length < 0) {
      throw std::runtime_error("the Content-Length \"" + *length_text + "\" is not a length");
    }
    if (*length == 0) {
      return {};
    }
  } else if (request.body.empty()) {
    return {};
  }
  Json body = parse_json(request.body);
  if (!body.is_object()) {
    throw std::runtime_error("the request body is not a JSON object");
  }
  return std::move(body.as_object());
}

}  // namespace zarvo
