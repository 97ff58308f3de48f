#include "http/request_reader.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using Kind = ReadOutcome::Kind;
using namespace std::string_literals;

// The outcome when the client sends `bytes` in pieces of `piece` bytes and
// then closes its side.
ReadOutcome read_in_pieces(std::string_view bytes, size_t piece) {
  RequestReader reader;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    // The reader must not be called again once it has given an outcome, so the remaining pieces
    // are never sent. Empty input skips the loop and goes straight to finish.
    if (std::optional<ReadOutcome> outcome = reader.take(bytes.substr(at, piece))) {
      return std::move(*outcome);
    }
  }
  return reader.finish();
}

// Shows only the fields that count for the outcome's kind. A HEAD refused for its version reads
// "error 505 head", and a silent drop with nothing to report is a bare "none".
std::string describe(const ReadOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::request:
      return "request " + outcome.request.method + " " + outcome.request.target +
             " body=" + outcome.request.body;
    case Kind::error_answer:
      return "error " + std::to_string(outcome.status) + (outcome.head ? " head" : "");
    case Kind::no_answer:
      return "none" + (outcome.failure.empty() ? "" : ": " + outcome.failure);
  }
  return "?";
}

TEST(RequestReader, OutcomesAreTheSameWholeOrInPieces) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /x?y=1 HTTP/1.1\r\nHost: a\r\n\r\n", "request GET /x?y=1 body="},
      {"POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello!", "request POST /p body=hello"},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "request POST /p body=abcde"},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "request POST /p body="},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n\r\n",
       "request POST /p body="},
      // A body in chunks that never reaches its last chunk is not taken.
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "error 400"},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "error 400"},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n{}", "error 400"},
      {"POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n{}", "request POST /p body={}"},
      {"GET http://127.0.0.1:1/a HTTP/1.1\r\n\r\n", "request GET http://127.0.0.1:1/a body="},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "error 505"},
      {"GET / HTTP/10.0\r\n\r\n", "error 505"},
      {"HEAD / HTTP/2.0\r\n\r\n", "error 505 head"},
      {"NOT A REQUEST\r\n\r\n", "error 400"},
      {"GET /\r\n\r\n", "error 400"},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "error 400"},
      {"HEAD / HTTP/1.1\r\nNo colon here\r\n\r\n", "error 400 head"},
      {"GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "error 400"},
      {"POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
       "none: the Content-Length is not a length"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "none: the Content-Length is not a length"},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "error 431"},
      {"HEAD / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "error 431 head"},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "error 413"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(0x100001, 'x') + "\r\n0\r\n\r\n",
       "error 413"},
      {"", "none"},
      {"\r\n", "none"},
      {" \r\n", "none"},
      {"\r\nGET /ok HTTP/1.0\r\n\r\n", "none"},
      {"GET / HTTP/1.1\r\nHost: x\r\n", "none"},  // closed before the header section ended
      // Refused lines and fields are judged the same, however the bytes came.
      {"GET / HTTP/2.0\r\nHost: x", "error 505"},
      {"GET /\0x HTTP/2.0\r\nHost: x\r\n\r\n"s, "error 505"},
      {" GET / HTTP/1.1\r\n\r\n", "error 400"},
      {"GET / HTTP/1.1\r\nNo colon here\r\nHost: x\r\n", "error 400"},
  };
  for (const auto& [bytes, expected] : cases) {
    const std::string label = bytes.substr(0, 60);
    EXPECT_EQ(describe(read_request(bytes)), expected) << label;
    EXPECT_EQ(describe(read_in_pieces(bytes, 1)), expected) << "byte by byte: " << label;
    EXPECT_EQ(describe(read_in_pieces(bytes, 7)), expected) << "7 at a time: " << label;
  }
}

TEST(RequestReader, DecidesAsSoonAsTheRequestIsWholeAndKeepsItsHeaders) {
  RequestReader reader;
  EXPECT_FALSE(reader.started());
  EXPECT_EQ(reader.take("GET / HT"), std::nullopt);
  EXPECT_TRUE(reader.started());
  EXPECT_EQ(reader.take("TP/1.1\r\nHost: a\r\nhost: b\r\n"), std::nullopt);
  std::optional<ReadOutcome> outcome = reader.take("X-Empty:\r\n\r\nignored after the request");
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->kind, Kind::request);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(outcome->request.headers, (Headers{{"Host", "a"}, {"host", "b"}, {"X-Empty", ""}}));

  // A refused request line is decided at once, without waiting for the rest.
  RequestReader refused;
  const std::optional<ReadOutcome> early = refused.take("GET / HTTP/2.0\r\n");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(describe(*early), "error 505");
}

// What the routes that change something act on, as the client framed it.
TEST(RequestReader, BodiesAreReadAsTheObjectSentWhateverTheirFraming) {
  const std::string head = "POST /api/settings HTTP/1.1\r\nHost: a\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"sam\r\nb\r\nple_hz\": 7}\r\n0\r\n\r\n",
       R"({"sample_hz": 7})"},
      {head + "transfer-encoding: Chunked\r\n\r\n11\r\n{\"enabled\": true}\r\n0\r\n\r\n",
       R"({"enabled": true})"},
      {head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "{}"},
      {head + "Content-Length: 16\r\n\r\n{\"sample_hz\": 7}", R"({"sample_hz": 7})"},
      {head + "Content-Length: 0\r\n\r\n", "{}"},
      {head + "\r\n", "{}"},
  };
  for (const auto& [bytes, object] : cases) {
    const ReadOutcome outcome = read_request(bytes);
    ASSERT_EQ(outcome.kind, Kind::request) << bytes;
    EXPECT_EQ(to_json_text(Json(read_body_object(outcome.request))), object) << bytes;
  }
  // A body shorter than its Content-Length is what came, and nothing came here.
  const ReadOutcome cut = read_request(head + "Content-Length: 16\r\n\r\n");
  ASSERT_EQ(cut.kind, Kind::request);
  EXPECT_THROW(read_body_object(cut.request), std::runtime_error);
}

}  // namespace
}  // namespace zarvo
