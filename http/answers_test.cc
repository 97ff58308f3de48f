#include "http/answers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "http/test_http.h"

namespace zarvo {
namespace {

constexpr std::time_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kCommon = "Server: ZarvoDesktop/1.2.0\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

TEST(AnswersTest, FormsWithoutGeneratedBodyAreExact) {
  struct Case {
    std::string name;
    HttpResponse answer;
    std::string expected;
  };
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
  ASSERT_NE(get.file, nullptr);
  EXPECT_EQ(get.file_size, 6u);
  EXPECT_EQ(testing::split_answer(get).body, "a{b:c}");

  const HttpResponse head = file_answer("text/css", 6, 0, nullptr, kNow);
  EXPECT_EQ(head.file, nullptr);
  EXPECT_EQ(head.bytes, get.bytes);
}

TEST(AnswersTest, ErrorAndListingStateTheirLengthAndDropTheBodyForHead) {
  struct Case {
    std::string name;
    HttpResponse with_body;
    HttpResponse without_body;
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
    ASSERT_FALSE(full.body.empty()) << c.name;
    EXPECT_EQ(c.without_body.bytes,
              c.with_body.bytes.substr(0, c.with_body.bytes.size() - full.body.size()))
        << c.name;
  }
  const std::string page = testing::split_answer(error_answer(431, true, kNow)).body;
  EXPECT_NE(page.find("431 Request Header Fields Too Large"), std::string::npos) << page;
}

}  // namespace
}  // namespace zarvo
