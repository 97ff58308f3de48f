// The dashboard's request path without a socket: a client's bytes through
// RequestReader and then the Handler, with a fake agent behind it.
//
// The first byte gives the size of the pieces in which the rest arrives, as
// a slow client would send it; the client then closes its side. Properties:
// the outcome does not depend on the pieces; every answer is a well-formed
// HTTP/1.0 head that no page may frame; no redirect names another host or
// scheme; a HEAD answer has no body of its own; a file gives the bytes it
// announced.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/answers.h"
#include "http/handler.h"
#include "http/request_reader.h"
#include "http/test_http.h"

namespace {

namespace fs = std::filesystem;
using zarvo::fuzz::check;

// A resource folder with the page, a file and two folders.
fs::path make_resource_dir() {
  std::string pattern = (fs::temp_directory_path() / "zarvo-fuzz-http-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  const fs::path root = pattern;
  std::ofstream(root / "dashboard.html") << "<!DOCTYPE html><title>Dashboard</title>";
  fs::create_directory(root / "js");
  std::ofstream(root / "js" / "app.js") << "console.log(1);";
  fs::create_directory(root / "empty");
  return root;
}

// Made on first use, removed at exit; never destroyed, so that the removal
// can still name it.
const fs::path& resource_dir() {
  static const fs::path* const root = [] {
    const fs::path* made = new fs::path(make_resource_dir());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(resource_dir(), ignored);
    });
    return made;
  }();
  return *root;
}

const zarvo::Handler& handler() {
  static const zarvo::Handler instance(8080, resource_dir(),
                                       std::make_shared<zarvo::testing::FakeDashboard>());
  return instance;
}

zarvo::ReadOutcome read_in_pieces(std::string_view bytes, size_t piece) {
  zarvo::RequestReader reader;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (std::optional<zarvo::ReadOutcome> outcome = reader.take(bytes.substr(at, piece))) {
      return std::move(*outcome);
    }
  }
  return reader.finish();
}

std::string describe(const zarvo::ReadOutcome& outcome) {
  std::string text = std::to_string(static_cast<int>(outcome.kind)) + " " +
                     std::to_string(outcome.status) + (outcome.head ? " head " : " ") +
                     outcome.failure + "\n" + outcome.request.method + " " +
                     outcome.request.target + "\n";
  for (const auto& [name, value] : outcome.request.headers) {
    text += name + ": " + value + "\n";
  }
  return text + "\n" + outcome.request.body;
}

unsigned char to_byte(char c) { return static_cast<unsigned char>(c); }

// The answer's head and, for a file answer, its whole body.
void check_answer(const zarvo::HttpResponse& response, bool head) {
  const std::string_view bytes = response.bytes;
  check(bytes.starts_with("HTTP/1.0 ") && bytes.size() > 12, "an answer starts with a status line",
        bytes.substr(0, 40));
  const size_t head_end = bytes.find("\r\n\r\n");
  check(head_end != std::string_view::npos, "an answer has a whole head", bytes.substr(0, 200));
  const std::string_view fields = bytes.substr(0, head_end + 2);
  check(fields.find("\r\nContent-Security-Policy: ") != std::string_view::npos &&
            fields.find("frame-ancestors 'none'") != std::string_view::npos &&
            fields.find("\r\nX-Frame-Options: DENY\r\n") != std::string_view::npos,
        "no page may frame an answer", fields);
  const size_t location = fields.find("\r\nLocation: ");
  if (location != std::string_view::npos) {
    // Neither a scheme nor a host: a path, resolved on the dashboard itself.
    std::string_view target = fields.substr(location + 12);
    target = target.substr(0, target.find("\r\n"));
    const std::string_view scheme = target.substr(0, target.find(':'));
    const bool names_scheme = scheme.size() < target.size() && !scheme.empty() &&
                              std::isalpha(to_byte(scheme[0])) &&
                              std::ranges::all_of(scheme, [](char c) {
                                return std::isalnum(to_byte(c)) || c == '+' || c == '-' || c == '.';
                              });
    const bool names_host =
        target.starts_with("//") || target.starts_with("/\\") || target.starts_with("\\");
    check(!names_scheme && !names_host, "a redirect stays on the dashboard", fields);
  }
  if (head) {
    check(head_end + 4 == bytes.size() && response.file == nullptr, "a HEAD answer has no body",
          bytes);
  }
  if (response.file != nullptr) {
    const std::string body(std::istreambuf_iterator<char>(*response.file), {});
    check(body.size() == response.file_size, "a file gives the size it announced");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t piece = data[0] % 32 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  zarvo::ReadOutcome outcome = zarvo::read_request(bytes);
  check(describe(read_in_pieces(bytes, piece)) == describe(outcome),
        "the outcome does not depend on how the bytes arrive", describe(outcome));

  switch (outcome.kind) {
    case zarvo::ReadOutcome::Kind::no_answer:
      return 0;
    case zarvo::ReadOutcome::Kind::error_answer:
      check(outcome.status >= 400 && outcome.status < 600, "an error answer has an error status");
      check_answer(zarvo::error_answer(outcome.status, !outcome.head, 0), outcome.head);
      return 0;
    case zarvo::ReadOutcome::Kind::request:
      break;
  }
  zarvo::HttpResponse response;
  try {
    response = handler().handle(outcome.request);
  } catch (const std::exception&) {
    return 0;  // abandoned without an answer, as a body that is no JSON object is
  }
  check_answer(response, outcome.request.method == "HEAD");
  return 0;
}
