/*
 * Checks the HTTP answers built by the functions of http/answers.h, mostly by comparing whole byte
 * strings, so a reordered header or a changed space fails as surely as a wrong value. Each answer
 * is built with the same fixed time, which makes its Date header predictable. The tests share one
 * text for the headers that open an answer and add what each form appends. Where a body is
 * generated, or only its presence matters, the answer is split into headers and body and the parts
 * are checked against each other.
 */
#include "http/answers.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "http/test_http.h"

namespace zarvo {
namespace {

constexpr std::time_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// Must match answer_start() byte for byte and in order, from Server to Referrer-Policy. The
// version is written out here, so a change of ZARVO_APP_VERSION needs the same change in this
// text.
const std::string kCommon =
    "Server: ZarvoDesktop/1.2.0\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "Content-Security-Policy: default-src 'self'; script-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; connect-src 'self'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";

// A Content-Security-Policy value as directive name -> its sources, in order.
std::map<std::string, std::vector<std::string>> directives_of(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    // Reading by words drops the blank that follows each semicolon, so " object-src 'none'" gives
    // the name object-src and the one source 'none'.
    std::istringstream words(part);
    std::string name;
    // A part without any word, such as the blank after a closing semicolon, is no directive.
    if (!(words >> name)) {
      continue;
    }
    // Checked before the lookup below creates the entry. A repeated name would otherwise go
    // unnoticed, its sources merged into the first one's list.
    EXPECT_EQ(directives.count(name), 0u) << "repeated directive " << name << " in " << policy;
    std::vector<std::string>& sources = directives[name];
    for (std::string source; words >> source;) {
      sources.push_back(source);
    }
  }
  return directives;
}

TEST(AnswersTest, FormsWithoutGeneratedBodyAreExact) {
  struct Case {
    std::string name;
    HttpResponse answer;
    std::string expected;
  };
  // The lengths count bytes: "range is not a number" is 21, and "time\r\n" is 6 with its CR LF.
  // The json and page forms expect no Content-Length. The file case ends at the blank line
  // although its stream holds six bytes, because file_answer() keeps the body out of `bytes`.
  Case cases[] = {
      {"json", json_answer("{\"a\": 1}", "http://127.0.0.1:8080", kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: application/json\r\n"
           "Access-Control-Allow-Origin: http://127.0.0.1:8080\r\n\r\n{\"a\": 1}"},
      {"metrics", metrics_answer("zarvo_up 1\n", kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
           "Content-Length: 11\r\n\r\nzarvo_up 1\n"},
      {"page", page_answer("<p>\xC3\xA9</p>", kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: text/html; charset=utf-8\r\n\r\n<p>\xC3\xA9</p>"},
      {"file", file_answer("text/css", 6, 0, std::make_unique<std::istringstream>("a{b:c}"), kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: text/css\r\nContent-Length: 6\r\n"
           "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n"},
      {"csv", csv_answer("time\r\n", "h.csv", kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: text/csv; charset=utf-8\r\n"
           "Content-Disposition: attachment; filename=\"h.csv\"\r\n"
           "Content-Length: 6\r\n\r\ntime\r\n"},
      {"reason", reason_answer(400, "range is not a number", kNow),
       "HTTP/1.0 400 Bad Request\r\n" + kCommon +
           "Connection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 21\r\n\r\nrange is not a number"},
      {"redirect", redirect_answer("/docs/?x=1", kNow),
       "HTTP/1.0 301 Moved Permanently\r\n" + kCommon +
           "Location: /docs/?x=1\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.bytes, c.expected) << c.name;
  }
}

TEST(AnswersTest, FileBodyIsStreamedNotCopied) {
  HttpResponse get =
      file_answer("text/css", 6, 0, std::make_unique<std::istringstream>("a{b:c}"), kNow);
  // The later checks read the body through this stream, so a null one ends the test here.
  ASSERT_NE(get.file, nullptr);
  EXPECT_EQ(get.file_size, 6u);
  EXPECT_EQ(testing::split_answer(get).body, "a{b:c}");

  // A null body stands for HEAD. Content-Length comes from the size argument, not from the stream,
  // so the headers still say 6 and equal those of the GET.
  const HttpResponse head = file_answer("text/css", 6, 0, nullptr, kNow);
  EXPECT_EQ(head.file, nullptr);
  EXPECT_EQ(head.bytes, get.bytes);
}

TEST(AnswersTest, ErrorAndListingStateTheirLengthAndDropTheBodyForHead) {
  struct Case {
    std::string name;
    HttpResponse with_body;
    HttpResponse without_body;
    // Stops just before the length's digits, since the size of an error page depends on its code
    // and reason phrase; the loop checks the number against the body itself.
    std::string expected_start;
  };
  Case cases[] = {
      {"404", error_answer(404, true, kNow), error_answer(404, false, kNow),
       "HTTP/1.0 404 Not Found\r\n" + kCommon +
           "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: "},
      {"501", error_answer(501, true, kNow), error_answer(501, false, kNow),
       "HTTP/1.0 501 Not Implemented\r\n" + kCommon +
           "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: "},
      {"listing", listing_answer("<ul></ul>", true, kNow), listing_answer("<ul></ul>", false, kNow),
       "HTTP/1.0 200 OK\r\n" + kCommon +
           "Content-Type: text/html; charset=utf-8\r\nContent-Length: "},
  };
  for (const Case& c : cases) {
    const testing::AnswerParts full = testing::split_answer(c.with_body);
    EXPECT_TRUE(c.with_body.bytes.starts_with(c.expected_start)) << c.name;
    EXPECT_EQ(full.header("Content-Length"), std::to_string(full.body.size())) << c.name;
    // With an empty body the comparison below would cut nothing off and prove nothing about HEAD.
    ASSERT_FALSE(full.body.empty()) << c.name;
    // Cutting the body's size off the end leaves the headers and the blank line. For the listing
    // that removes the 9 bytes of "<ul></ul>", while Content-Length: 9 must stay in both answers.
    EXPECT_EQ(c.without_body.bytes,
              c.with_body.bytes.substr(0, c.with_body.bytes.size() - full.body.size()))
        << c.name;
  }
  // Searches the body alone, because the status line holds the same code and phrase and would
  // satisfy the search by itself.
  const std::string page = testing::split_answer(error_answer(431, true, kNow)).body;
  EXPECT_NE(page.find("431 Request Header Fields Too Large"), std::string::npos) << page;
}

// Every form, for GET and HEAD, refuses to be framed and keeps the page to its
// own origin: no inline or evaluated script, no plugins, no base or form
// target elsewhere, no requests elsewhere.
TEST(AnswersTest, EveryFormCarriesTheSecurityHeaders) {
  struct Case {
    std::string name;
    HttpResponse answer;
  };
  Case cases[] = {
      {"json", json_answer("{}", "http://127.0.0.1:8080", kNow)},
      {"metrics", metrics_answer("zarvo_up 1\n", kNow)},
      {"page", page_answer("<p>x</p>", kNow)},
      {"file", file_answer("image/svg+xml", 0, 0, nullptr, kNow)},
      {"listing", listing_answer("<ul></ul>", true, kNow)},
      {"listing HEAD", listing_answer("<ul></ul>", false, kNow)},
      {"redirect", redirect_answer("/docs/", kNow)},
      {"csv", csv_answer("time\r\n", "h.csv", kNow)},
      {"400 with a reason", reason_answer(400, "range is not a number", kNow)},
      {"400", error_answer(400, true, kNow)},
      {"403 HEAD", error_answer(403, false, kNow)},
      {"404", error_answer(404, true, kNow)},
      {"413", error_answer(413, true, kNow)},
      {"501", error_answer(501, true, kNow)},
  };
  // Compared as a whole map, so a missing, added or altered directive fails. The order of the
  // directives does not count here, though the exact texts above do fix it.
  const std::map<std::string, std::vector<std::string>> wanted = {
      {"default-src", {"'self'"}},     {"script-src", {"'self'"}},  {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},        {"form-action", {"'self'"}}, {"connect-src", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
  };
  for (const Case& c : cases) {
    const testing::AnswerParts parts = testing::split_answer(c.answer);
    const std::optional<std::string> policy = parts.header("Content-Security-Policy");
    // The policy is dereferenced on the next line, so a missing header has to end the test first.
    ASSERT_TRUE(policy.has_value()) << c.name;
    EXPECT_EQ(directives_of(*policy), wanted) << c.name;
    // An absent header yields an empty optional, which equals no text, so these three checks also
    // fail when the header is missing.
    EXPECT_EQ(parts.header("X-Frame-Options"), "DENY") << c.name;
    EXPECT_EQ(parts.header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(parts.header("Referrer-Policy"), "no-referrer") << c.name;
  }
}

}  // namespace
}  // namespace zarvo
