#include "http/handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/testing/temp_dir.h"
#include "http/static_files.h"
#include "http/test_http.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::AnswerParts;
using testing::split_answer;

constexpr std::string_view kState = "{\"agent_version\": \"1.2.0\", \"running\": true}";
constexpr std::string_view kPage = "<!DOCTYPE html><title>Dashboard</title>";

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
  const fs::path folder = testing::make_temp_dir("zarvo-handler-");
  std::ofstream(folder / "dashboard.html", std::ios::binary) << kPage;
  return folder;
}

class HandlerTest : public ::testing::Test {
 protected:
  ~HandlerTest() override { fs::remove_all(m_root); }

  AnswerParts answer(const HttpRequest& request) const {
    return split_answer(m_handler.handle(request));
  }

  HttpRequest post(std::string target, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) const {
    HttpRequest r = request("POST", std::move(target));
    r.headers.insert(r.headers.end(), headers.begin(), headers.end());
    r.headers.emplace_back("Content-Length", std::to_string(body.size()));
    r.body = std::move(body);
    return r;
  }

  HandlerContext context() {
    HandlerContext c{.port = 8080, .resource_dir = m_root, .state_json = [this] {
                       ++m_state_reads;
                       return std::string(kState);
                     }};
    c.actions.save_config = [this](const std::string& key, const std::string& service) {
      m_calls.push_back("save " + key + "|" + service);
      return std::string();
    };
    c.actions.set_startup_enabled = [this](bool enabled) {
      m_calls.push_back(enabled ? "startup on" : "startup off");
    };
    c.actions.open_log_folder = [this] { m_calls.push_back("open logs"); };
    return c;
  }

  const fs::path m_root = make_resource_dir();
  int m_state_reads = 0;
  std::vector<std::string> m_calls;
  Handler m_handler{context()};
};

enum class Form { state, page, file, error };

TEST_F(HandlerTest, RoutesByExactMethodAndTarget) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    Form form;
  };
  const Case cases[] = {
      {"GET", "/api/state", 200, Form::state},
      {"GET", "//api/state", 200, Form::state},
      {"GET", "///api/state", 200, Form::state},
      {"GET", "/api/state?t=1", 404, Form::error},
      {"GET", "/api/state/", 404, Form::error},
      {"GET", "/API/STATE", 404, Form::error},
      {"GET", "/", 200, Form::page},
      {"GET", "/index.html", 200, Form::page},
      {"GET", "//index.html", 200, Form::page},
      {"GET", "/?x=1", 200, Form::file},  // not a route: the folder's listing
      {"GET", "/dashboard.html", 200, Form::file},
      {"POST", "/api/state", 404, Form::error},
      {"POST", "/api/config?x=1", 404, Form::error},
      {"POST", "/api/open-logs", 404, Form::error},
      {"GET", "/api/config", 404, Form::error},
      {"GET", "/api/startup", 404, Form::error},
      {"get", "/api/state", 501, Form::error},
      {"Get", "/", 501, Form::error},
      {"PUT", "/api/state", 501, Form::error},
      {"DELETE", "/dashboard.html", 501, Form::error},
      {"OPTIONS", "/", 501, Form::error},
  };
  for (const Case& c : cases) {
    const std::string label = c.method + " " + c.target;
    const AnswerParts got = answer(request(c.method, c.target));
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
  const std::pair<std::string, int> cases[] = {
      {"/api/state", 404}, {"/api/open-logs", 404}, {"/dashboard.html", 200}, {"/nothing", 404}};
  for (const auto& [target, status] : cases) {
    const AnswerParts head = answer(request("HEAD", target));
    const AnswerParts get = split_answer(serve_static(target, m_root, true, 0));
    EXPECT_EQ(head.status(), status) << target;
    EXPECT_EQ(head.body, "") << target;
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
  }
  EXPECT_EQ(m_state_reads, 0);
}

TEST_F(HandlerTest, WithoutPageFileOnlyThePageIsMissing) {
  fs::remove(m_root / "dashboard.html");
  EXPECT_EQ(answer(request("GET", "/")).status(), 404);
  EXPECT_EQ(answer(request("GET", "/index.html")).status(), 404);
  EXPECT_EQ(answer(request("GET", "/api/state")).body, kState);
}

TEST_F(HandlerTest, UnreadablePageAbandonsTheRequest) {
  fs::remove(m_root / "dashboard.html");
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
      {{}, true},  // an HTTP/1.0 client need not name the host
      {{{"Host", ""}}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "127.0.0.1:8081"}}, false},
      {{{"Host", "evil.example:8080"}}, false},
      {{{"Host", "127.0.0.1:8080.evil.example"}}, false},
      {{{"Host", "127.0.0.1:8080"}, {"Host", "evil.example"}}, false},
  };
  for (const auto& [headers, allowed] : cases) {
    const std::string label = headers.empty() ? "(none)" : headers.back().second;
    m_state_reads = 0;
    EXPECT_EQ(answer(request("GET", "/api/state", headers)).status(), allowed ? 200 : 403) << label;
    EXPECT_EQ(m_state_reads, allowed ? 1 : 0) << label;
    // Refused before the method is even looked at.
    EXPECT_EQ(answer(request("PUT", "/", headers)).status(), allowed ? 501 : 403) << label;
  }
  const AnswerParts refused_head = answer(request("HEAD", "/dashboard.html", {{"Host", "x"}}));
  EXPECT_EQ(refused_head.status(), 403);
  EXPECT_EQ(refused_head.body, "");
}

TEST_F(HandlerTest, MetricsRouteAnswersGetFromTheDashboardsHostOnly) {
  int reads = 0;
  HandlerContext with_metrics = context();
  with_metrics.metrics_text = [&reads] {
    ++reads;
    return std::string("zarvo_up 1\n");
  };
  const Handler handler(std::move(with_metrics));

  for (const char* target : {"/metrics", "//metrics"}) {
    const AnswerParts got = split_answer(handler.handle(request("GET", target)));
    EXPECT_EQ(got.status(), 200) << target;
    EXPECT_EQ(got.body, "zarvo_up 1\n") << target;
    EXPECT_EQ(got.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8") << target;
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), std::nullopt) << target;
  }
  EXPECT_EQ(reads, 2);

  reads = 0;
  const std::pair<HttpRequest, int> others[] = {
      {request("GET", "/metrics?x=1"), 404},  // not the route: the static-file rule
      {request("GET", "/metrics/"), 404},
      {request("HEAD", "/metrics"), 404},
      {request("POST", "/metrics"), 404},
      {request("GET", "/metrics", {{"Host", "evil.example:8080"}}), 403},
  };
  for (const auto& [other, status] : others) {
    EXPECT_EQ(split_answer(handler.handle(other)).status(), status)
        << other.method << " " << other.target;
  }
  EXPECT_EQ(reads, 0);
  // Without a metrics function there is no route.
  EXPECT_EQ(answer(request("GET", "/metrics")).status(), 404);
}

TEST_F(HandlerTest, AbsoluteFormTargetsServeOnlyTheOwnOriginAndNeverLeadElsewhere) {
  fs::create_directory(m_root / "assets");
  const struct {
    std::string target;
    int status;
    std::string body_or_location;  // the state or page for 200, Location for 301
  } cases[] = {
      {"http://127.0.0.1:8080/api/state", 200, std::string(kState)},
      {"HTTP://LocalHost:8080/api/state", 200, std::string(kState)},
      {"http://127.0.0.1:8080//api/state", 200, std::string(kState)},
      {"http://127.0.0.1:8080", 200, std::string(kPage)},
      {"http://127.0.0.1:8080/", 200, std::string(kPage)},
      {"http://127.0.0.1:8080/assets?x=1", 301, "/assets/?x=1"},
      {"http://127.0.0.1:8080?x=1", 200, ""},  // "/?x=1": the folder's listing
      {"http://127.0.0.1:8080/api/state?t=1", 404, ""},
      {"http://other.example/", 400, ""},
      {"http://other.example:8080/assets", 400, ""},
      {"http://other.example:8080:/assets", 400, ""},
      {"http://127.0.0.1:8081/api/state", 400, ""},
      {"http://127.0.0.1/api/state", 400, ""},
      {"http://127.0.0.1:8080@other.example/assets", 400, ""},
      {"http://127.0.0.1:8080.other.example/assets", 400, ""},
      {"https://127.0.0.1:8080/api/state", 400, ""},
      {"http:/127.0.0.1:8080/api/state", 400, ""},
      {"other.example:8080/assets", 400, ""},
      {"C:/assets", 400, ""},
  };
  // The target names the host; a Host header does not count beside it.
  for (const char* host : {"127.0.0.1:8080", "evil.example:8080"}) {
    for (const auto& c : cases) {
      const std::string label = c.target + " Host " + host;
      const AnswerParts got = answer(request("GET", c.target, {{"Host", host}}));
      EXPECT_EQ(got.status(), c.status) << label;
      const std::optional<std::string> location = got.header("Location");
      EXPECT_TRUE(!location || (location->starts_with('/') && !location->starts_with("//")))
          << label << " -> " << location.value_or("");
      if (c.status == 301) {
        EXPECT_EQ(location, c.body_or_location) << label;
      } else if (c.status == 200 && !c.body_or_location.empty()) {
        EXPECT_EQ(got.body, c.body_or_location) << label;
      }
    }
  }
}

TEST_F(HandlerTest, ConfigSaveTrimsRefusesAndAnswers) {
  const struct {
    std::string body;
    std::string answer;
    std::string call;  // empty: nothing saved
  } cases[] = {
      {"", R"({"ok": false, "error": "API key is required"})", ""},
      {"{}", R"({"ok": false, "error": "API key is required"})", ""},
      {R"({"api_key": " \t\u3000 "})", R"({"ok": false, "error": "API key is required"})", ""},
      {R"({"api_key": null, "service": "x"})", R"({"ok": false, "error": "API key is required"})",
       ""},
      {R"({"api_key": " k ", "service": " s "})",
       R"({"ok": true, "service": "s", "restarted": true})", "save k|s"},
      {R"({"api_key": "k"})", R"({"ok": true, "service": "voltmere", "restarted": true})",
       "save k|voltmere"},
      {R"({"api_key": "k", "service": ""})", R"({"ok": true, "service": "", "restarted": true})",
       "save k|"},
      {R"({"api_key": 12345, "service": true})",
       R"({"ok": true, "service": "true", "restarted": true})", "save 12345|true"},
      {R"({"service": "s", "api_key": "\u00e9"})",
       R"({"ok": true, "service": "s", "restarted": true})", "save \u00e9|s"},
  };
  for (const auto& c : cases) {
    m_calls.clear();
    const AnswerParts got = answer(post("/api/config", c.body));
    EXPECT_EQ(got.status(), 200) << c.body;
    EXPECT_EQ(got.body, c.answer) << c.body;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << c.body;
    EXPECT_EQ(m_calls,
              c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << c.body;
  }
}

TEST_F(HandlerTest, StartupTakesTheTruthOfEnabledAndEchoesItsValue) {
  const struct {
    std::string body;
    bool on;
    std::string echoed;
  } cases[] = {
      {R"({"enabled": true})", true, "true"},  {R"({"enabled": "false"})", true, R"("false")"},
      {R"({"enabled": 0})", false, "0"},       {R"({"enabled": 1.50})", true, "1.5"},
      {R"({"enabled": []})", false, "[]"},     {R"({"enabled": {"a": 0}})", true, R"({"a": 0})"},
      {R"({"enabled": null})", false, "null"}, {"{}", false, "false"},
  };
  for (const auto& c : cases) {
    m_calls.clear();
    const AnswerParts got = answer(post("/api/startup", c.body));
    EXPECT_EQ(got.body, R"({"ok": true, "enabled": )" + c.echoed + "}") << c.body;
    EXPECT_EQ(m_calls, std::vector<std::string>{c.on ? "startup on" : "startup off"}) << c.body;
  }
}

TEST_F(HandlerTest, BodiesThatAreNotJsonObjectsAbandonTheRequest) {
  for (const std::string body : {"[]", "null", "1", "\"text\"", "{", "{} {}", "\xff"}) {
    for (const char* target : {"/api/config", "/api/startup"}) {
      EXPECT_THROW(m_handler.handle(post(target, body)), std::exception) << target << " " << body;
    }
  }
  HttpRequest no_length = post("/api/config", "{}");
  no_length.headers.back().second = "x";
  EXPECT_THROW(m_handler.handle(no_length), std::exception);
  EXPECT_TRUE(m_calls.empty());
}

TEST_F(HandlerTest, ControlRoutesRefuseOtherSites) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::pair<Headers, bool> cases[] = {
      {{}, true},
      {{{"Origin", "http://127.0.0.1:8080"}}, true},
      {{{"origin", "http://localhost:8080"}}, true},
      {{{"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Sec-Fetch-Site", "none"}}, true},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "http://evil.example"}}, false},
      {{{"Origin", "http://127.0.0.1:8081"}}, false},
      {{{"Origin", "https://127.0.0.1:8080"}}, false},
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const auto& [headers, allowed] : cases) {
    const std::string label = headers.empty() ? "(none)" : headers.back().second;
    m_calls.clear();
    HttpRequest logs = request("GET", "/api/open-logs");
    logs.headers.insert(logs.headers.end(), headers.begin(), headers.end());
    const int want = allowed ? 200 : 403;
    EXPECT_EQ(answer(post("/api/config", R"({"api_key": "k"})", headers)).status(), want) << label;
    EXPECT_EQ(answer(post("/api/startup", R"({"enabled": true})", headers)).status(), want)
        << label;
    EXPECT_EQ(answer(logs).status(), want) << label;
    EXPECT_EQ(m_calls.size(), allowed ? 3u : 0u) << label;
  }
}

TEST_F(HandlerTest, OpenLogsAnswersOkOrAbandonsWhenTheFolderCannotBeMade) {
  EXPECT_EQ(answer(request("GET", "/api/open-logs")).body, R"({"ok": true})");
  EXPECT_EQ(m_calls, std::vector<std::string>{"open logs"});

  HandlerContext failing = context();
  failing.actions.open_log_folder = [] { throw std::runtime_error("cannot create folder"); };
  EXPECT_THROW(Handler(std::move(failing)).handle(request("GET", "/api/open-logs")),
               std::runtime_error);
}

TEST_F(HandlerTest, SettingsRoutesAnswerWhenGivenAndChangesKeepTheControlRules) {
  HandlerContext with_routes = context();
  with_routes.settings_json = [] { return std::string(R"({"settings": {}})"); };
  with_routes.serial_ports_json = [] { return std::string(R"({"ports": []})"); };
  with_routes.alerts_json = [] { return std::string(R"({"alerts": []})"); };
  with_routes.actions.change_settings = [this](const JsonObject& body) {
    m_calls.push_back("change " + std::to_string(body.size()));
    return std::string(R"({"ok": true})");
  };
  with_routes.actions.test_alert = [this](const JsonObject& body) {
    m_calls.push_back("test " + std::to_string(body.size()));
    return std::string(R"({"ok": false})");
  };
  const Handler handler(std::move(with_routes));
  const auto answer_of = [&](const HttpRequest& r) { return split_answer(handler.handle(r)); };
  struct Case {
    HttpRequest request;
    int status;
    std::string body;  // empty: not checked
  };
  const Case cases[] = {
      {request("GET", "/api/settings"), 200, R"({"settings": {}})"},
      {request("GET", "/api/serial-ports"), 200, R"({"ports": []})"},
      {request("GET", "/api/alerts"), 200, R"({"alerts": []})"},
      {request("GET", "/api/settings?x=1"), 404, ""},
      {post("/api/settings", R"({"a": 1, "b": 2})"), 200, R"({"ok": true})"},
      {post("/api/alerts/test", R"({"rule": "x"})"), 200, R"({"ok": false})"},
      {post("/api/serial-ports", "{}"), 404, ""},
      {post("/api/settings", "{}", {{"Origin", "http://attacker.example"}}), 403, ""},
      {post("/api/alerts/test", "{}", {{"Sec-Fetch-Site", "cross-site"}}), 403, ""},
      {request("GET", "/api/settings", {{"Host", "attacker.example"}}), 403, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.request.method + " " + c.request.target;
    const AnswerParts got = answer_of(c.request);
    EXPECT_EQ(got.status(), c.status) << label;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body) << label;
      EXPECT_EQ(got.header("Content-Type"), "application/json") << label;
    }
  }
  EXPECT_EQ(m_calls, (std::vector<std::string>{"change 2", "test 1"}));
  EXPECT_THROW(handler.handle(post("/api/settings", "[1]")), std::runtime_error);

  // Without the functions, the routes do not exist.
  EXPECT_EQ(answer(request("GET", "/api/settings")).status(), 404);
  EXPECT_EQ(answer(post("/api/settings", "{}")).status(), 404);
}

}  // namespace
}  // namespace zarvo
