/*
 * Drives the handler directly with hand-built requests against a temporary folder that holds one
 * dashboard page. The fixture passes each response through split_answer, so that tests compare
 * status, headers and body separately. Its state callback counts its calls, which shows whether
 * the state was read and not just what was answered. GoogleTest builds a new fixture for each
 * test, so a test may delete or replace the page without disturbing the others.
 */
#include "dashboard/handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "dashboard/static_files.h"
#include "dashboard/test_http.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::AnswerParts;
using testing::split_answer;

constexpr std::string_view kState = "{\"agent_version\": \"1.2.0\", \"running\": true}";
constexpr std::string_view kPage = "<!DOCTYPE html><title>Dashboard</title>";

// The default Host matches the fixture's port 8080; without it a request is answered 403 before
// its route is looked at. Passing {} as headers sends none at all.
HttpRequest request(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {
                        {"Host", "127.0.0.1:8080"}}) {
  return HttpRequest{.method = std::move(method),
                     .target = std::move(target),
                     .headers = std::move(headers),
                     .body = {},
                     .client = "127.0.0.1:50000"};
}

fs::path make_resource_dir() {
  std::string pattern = (fs::temp_directory_path() / "zarvo-handler-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable string, and pattern then holds the
  // real folder name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  // The temporary stream is closed at the end of this statement, so the page is complete on disk
  // before any request. Binary mode keeps its size equal to kPage.size().
  std::ofstream(fs::path(pattern) / "dashboard.html", std::ios::binary) << kPage;
  return pattern;
}

class HandlerTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so m_root is still valid, and removes whatever a test
  // left there, a folder in the page's place included.
  ~HandlerTest() override { fs::remove_all(m_root); }

  AnswerParts answer(const HttpRequest& request) const {
    return split_answer(m_handler.handle(request));
  }

  // Members are initialized in the order of declaration: the folder must exist as a path before
  // m_handler copies it, and the counter must precede the callback that increments it.
  const fs::path m_root = make_resource_dir();
  int m_state_reads = 0;
  Handler m_handler{HandlerContext{.port = 8080, .resource_dir = m_root, .state_json = [this] {
                                     ++m_state_reads;
                                     return std::string(kState);
                                   }}};
};

// Selects the header checks for a row. A page and a file can carry the same bytes: "/" answers
// with a charset and no length, "/dashboard.html" with a length.
enum class Form { state, page, file, error };

TEST_F(HandlerTest, RoutesByExactMethodAndTarget) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    Form form;
  };
  // "///api/state" is reduced to "/api/state" and matches, but a query is not cut off:
  // "/api/state?t=1" equals no route, falls through to the static files and gets 404. Methods are
  // compared with case, so "get" ends at 501.
  const Case cases[] = {
      {"GET", "/api/state", 200, Form::state},
      {"GET", "//api/state", 200, Form::state},
      {"GET", "///api/state", 200, Form::state},
      {"GET", "/api/state?t=1", 404, Form::error},
      {"GET", "/api/state/", 404, Form::error},
      {"GET", "/API/STATE", 404, Form::error},
      {"GET", "/api/open-logs", 404, Form::error},
      {"GET", "/", 200, Form::page},
      {"GET", "/index.html", 200, Form::page},
      {"GET", "//index.html", 200, Form::page},
      {"GET", "/?x=1", 200, Form::file},  // not a route: the folder's listing
      {"GET", "/dashboard.html", 200, Form::file},
      {"POST", "/api/state", 404, Form::error},
      {"POST", "/api/config", 404, Form::error},
      {"POST", "/api/config?x=1", 404, Form::error},
      {"POST", "/api/startup", 404, Form::error},
      {"get", "/api/state", 501, Form::error},
      {"Get", "/", 501, Form::error},
      {"PUT", "/api/state", 501, Form::error},
      {"DELETE", "/dashboard.html", 501, Form::error},
      {"OPTIONS", "/", 501, Form::error},
  };
  for (const Case& c : cases) {
    const std::string label = c.method + " " + c.target;
    const AnswerParts got = answer(request(c.method, c.target));
    // Fatal, unlike the checks below, which would mean little for an answer of another kind.
    ASSERT_EQ(got.status(), c.status) << label;
    switch (c.form) {
      case Form::state:
        EXPECT_EQ(got.body, kState) << label;
        EXPECT_EQ(got.header("Content-Type"), "application/json") << label;
        EXPECT_EQ(got.header("Access-Control-Allow-Origin"), "http://127.0.0.1:8080") << label;
        EXPECT_EQ(got.header("Content-Length"), std::nullopt) << label;
        break;
      case Form::page:
        EXPECT_EQ(got.body, kPage) << label;
        EXPECT_EQ(got.header("Content-Type"), "text/html; charset=utf-8") << label;
        EXPECT_EQ(got.header("Content-Length"), std::nullopt) << label;
        EXPECT_EQ(got.header("Access-Control-Allow-Origin"), std::nullopt) << label;
        break;
      case Form::file:
        EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body.size())) << label;
        break;
      case Form::error:
        EXPECT_EQ(got.header("Connection"), "close") << label;
        EXPECT_FALSE(got.body.empty()) << label;
        break;
    }
  }
}

TEST_F(HandlerTest, PageFileByStaticRuleHasLengthAndDateButNoCharset) {
  const AnswerParts file = answer(request("GET", "/dashboard.html"));
  EXPECT_EQ(file.body, kPage);
  EXPECT_EQ(file.header("Content-Type"), "text/html");
  EXPECT_EQ(file.header("Content-Length"), std::to_string(kPage.size()));
  EXPECT_TRUE(file.header("Last-Modified").has_value());
}

TEST_F(HandlerTest, HeadFollowsTheStaticRuleWithoutBody) {
  // HEAD goes straight to the static files, so "/api/state" is looked up as a file and gives 404
  // where GET gives 200.
  const std::pair<std::string, int> cases[] = {
      {"/api/state", 404}, {"/api/open-logs", 404}, {"/dashboard.html", 200}, {"/nothing", 404}};
  for (const auto& [target, status] : cases) {
    const AnswerParts head = answer(request("HEAD", target));
    // Compared with serve_static itself, because a GET through the handler would route
    // "/api/state" to the state.
    const AnswerParts get = split_answer(serve_static(target, m_root, true, 0));
    EXPECT_EQ(head.status(), status) << target;
    EXPECT_EQ(head.body, "") << target;
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
    // HEAD announces the size of the body that it leaves out.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
  }
  EXPECT_EQ(m_state_reads, 0);
}

TEST_F(HandlerTest, WithoutPageFileOnlyThePageIsMissing) {
  // The handler already exists here; the removal is noticed because the page is looked up on every
  // request.
  fs::remove(m_root / "dashboard.html");
  EXPECT_EQ(answer(request("GET", "/")).status(), 404);
  EXPECT_EQ(answer(request("GET", "/index.html")).status(), 404);
  EXPECT_EQ(answer(request("GET", "/api/state")).body, kState);
}

TEST_F(HandlerTest, UnreadablePageAbandonsTheRequest) {
  fs::remove(m_root / "dashboard.html");
  // A folder of that name passes the existence check but cannot be read as a file. Whether opening
  // or reading fails, the message contains "dashboard page".
  fs::create_directory(m_root / "dashboard.html");
  try {
    m_handler.handle(request("GET", "/"));
    ADD_FAILURE() << "a page folder was answered";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("dashboard page"), std::string::npos) << e.what();
  }
}

TEST_F(HandlerTest, OnlyTheDashboardsOwnHostIsServed) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::pair<Headers, bool> cases[] = {
      {{{"Host", "127.0.0.1:8080"}}, true},
      {{{"host", "localhost:8080"}}, true},
      {{{"HOST", "LocalHost:8080"}}, true},
      {{}, false},
      {{{"Host", ""}}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "127.0.0.1:8081"}}, false},
      {{{"Host", "evil.example:8080"}}, false},
      {{{"Host", "127.0.0.1:8080.evil.example"}}, false},
      {{{"Host", "127.0.0.1:8080"}, {"Host", "evil.example"}}, false},
  };
  for (const auto& [headers, allowed] : cases) {
    const std::string label = headers.empty() ? "(none)" : headers.back().second;
    // One fixture serves all rows, so the count starts again for each.
    m_state_reads = 0;
    EXPECT_EQ(answer(request("GET", "/api/state", headers)).status(), allowed ? 200 : 403) << label;
    // Zero reads show that a refusal comes before the state callback, not merely that its result
    // is withheld.
    EXPECT_EQ(m_state_reads, allowed ? 1 : 0) << label;
    // Refused before the method is even looked at.
    EXPECT_EQ(answer(request("PUT", "/", headers)).status(), allowed ? 501 : 403) << label;
  }
  // Without any Host the refusal still follows the rule for HEAD: status 403 and an empty body.
  const AnswerParts refused_head = answer(request("HEAD", "/dashboard.html", {}));
  EXPECT_EQ(refused_head.status(), 403);
  EXPECT_EQ(refused_head.body, "");
}

}  // namespace
}  // namespace zarvo
