#include "http/handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/json_text.h"
#include "common/testing/temp_dir.h"
#include "http/metrics_text.h"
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
                     .body = {}};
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

  std::shared_ptr<testing::FakeDashboard> make_api() const {
    auto api = std::make_shared<testing::FakeDashboard>();
    api->state = kState;
    return api;
  }

  const fs::path m_root = make_resource_dir();
  const std::shared_ptr<testing::FakeDashboard> m_api = make_api();
  const int& m_state_reads = m_api->state_reads;
  std::vector<std::string>& m_calls = m_api->calls;
  Handler m_handler{8080, m_root, m_api};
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

// Every route that only reads answers HEAD as GET without the body, with the
// same status and headers (a stated Content-Length included).
TEST_F(HandlerTest, HeadIsAnsweredAsGetWithoutTheBody) {
  const std::pair<std::string, int> cases[] = {
      {"/api/state", 200},         {"//api/state", 200},
      {"/api/history", 200},       {"/api/history?range=60", 200},
      {"/api/history.csv?range=60", 200},
      {"/api/results", 200},       {"/api/settings", 200},
      {"/api/serial-ports", 200},  {"/api/alerts", 200},
      {"/api/live", 200},          {"/api/live?anomalies=60", 200},
      {"/metrics", 200},           {"/", 200},
      {"/index.html", 200},        {"/dashboard.html", 200},
      {"/api/history?range=0", 400}, {"/api/state?t=1", 404},
      {"/nothing", 404},
  };
  const auto without_date = [](AnswerParts parts) {
    std::erase_if(parts.headers, [](const auto& field) { return field.first == "Date"; });
    return parts.headers;
  };
  for (const auto& [target, status] : cases) {
    const AnswerParts head = answer(request("HEAD", target));
    const AnswerParts get = answer(request("GET", target));
    EXPECT_EQ(head.status(), status) << target;
    EXPECT_EQ(get.status(), status) << target;
    EXPECT_EQ(head.body, "") << target;
    EXPECT_NE(get.body, "") << target;
    EXPECT_EQ(without_date(head), without_date(get)) << target;
  }
}

// A HEAD changes nothing: the route that opens the log folder does not run,
// and the static-file rule answers.
TEST_F(HandlerTest, HeadNeverRunsARouteThatActs) {
  const AnswerParts head = answer(request("HEAD", "/api/open-logs"));
  const AnswerParts get = split_answer(serve_static("/api/open-logs", m_root, true, 0));
  EXPECT_EQ(head.status(), 404);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  for (const char* target : {"/api/config", "/api/startup"}) {
    EXPECT_EQ(answer(request("HEAD", target)).status(), 404) << target;
  }
  EXPECT_TRUE(m_calls.empty());
}

// The history's ranges, CSV and results may take long; the state, the page,
// files, the metrics and every refusal are quick, whatever is wrong with
// them; whatever changes something or asks the system waits its turn.
TEST_F(HandlerTest, EachRequestHasTheLaneOfWhatAnswersIt) {
  constexpr RequestLane kLong = RequestLane::long_running;
  constexpr RequestLane kQuick = RequestLane::quick;
  constexpr RequestLane kInTurn = RequestLane::in_turn;
  const std::pair<HttpRequest, RequestLane> cases[] = {
      {request("GET", "/api/history?range=2592000"), kLong},
      {request("HEAD", "/api/history?range=60"), kLong},
      {request("GET", "//api/history.csv?range=60"), kLong},
      {request("GET", "http://127.0.0.1:8080/api/results"), kLong},
      {request("GET", "/api/results"), kLong},
      {request("GET", "/api/history"), kInTurn},
      {request("GET", "/api/history?range=0"), kQuick},  // refused at once
      {request("GET", "/api/history?since=1"), kQuick},  // no route: a file
      {request("GET", "/api/state"), kQuick},
      {request("GET", "//api/state"), kQuick},
      {request("HEAD", "/api/state"), kQuick},
      {request("GET", "/metrics"), kQuick},
      {request("GET", "/"), kQuick},
      {request("GET", "/index.html"), kQuick},
      {request("GET", "/dashboard.css"), kQuick},
      {request("PUT", "/api/state"), kQuick},
      {request("POST", "/api/results"), kQuick},  // 404
      {request("GET", "/api/results", {{"Host", "evil.example"}}), kQuick},
      {request("GET", "http://other.example/api/results"), kQuick},
      {request("POST", "/api/config"), kInTurn},
      {request("POST", "/api/startup"), kInTurn},
      {request("POST", "/api/settings"), kInTurn},
      {request("GET", "/api/open-logs"), kInTurn},
      {request("GET", "/api/settings"), kInTurn},
  };
  for (const auto& [r, lane] : cases) {
    EXPECT_EQ(m_handler.lane(r), lane) << r.method << " " << r.target;
  }
  EXPECT_TRUE(m_calls.empty());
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
    m_api->state_reads = 0;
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
  m_api->snapshot = MetricsSnapshot{.version = "1.2.0", .running = true};
  const std::string text = metrics_text(m_api->snapshot);

  for (const char* target : {"/metrics", "//metrics"}) {
    const AnswerParts got = answer(request("GET", target));
    EXPECT_EQ(got.status(), 200) << target;
    EXPECT_EQ(got.body, text) << target;
    EXPECT_EQ(got.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8") << target;
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), std::nullopt) << target;
  }
  EXPECT_EQ(m_calls, (std::vector<std::string>{"metrics", "metrics"}));

  m_calls.clear();
  const std::pair<HttpRequest, int> others[] = {
      {request("GET", "/metrics?x=1"), 404},  // not the route: the static-file rule
      {request("GET", "/metrics/"), 404},
      {request("POST", "/metrics"), 404},
      {request("GET", "/metrics", {{"Host", "evil.example:8080"}}), 403},
  };
  for (const auto& [other, status] : others) {
    EXPECT_EQ(answer(other).status(), status) << other.method << " " << other.target;
  }
  EXPECT_TRUE(m_calls.empty());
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

TEST_F(HandlerTest, PostRoutesHandTheirBodyOnAndAnswerWhatTheyAreGiven) {
  m_api->post_answer = R"({"ok": false, "why": "x"})";
  const struct {
    std::string target;
    std::string body;
    std::string call;
  } cases[] = {
      {"/api/config", R"({"api_key": " k ", "service": " s "})", "save 2"},
      {"/api/config", "", "save 0"},  // no body: an empty object
      {"/api/startup", R"({"enabled": true})", "startup 1"},
      {"/api/settings", R"({"a": 1, "b": 2})", "change 2"},
      {"/api/alerts/test", R"({"rule": "x"})", "test 1"},
  };
  for (const auto& c : cases) {
    m_calls.clear();
    const AnswerParts got = answer(post(c.target, c.body));
    EXPECT_EQ(got.status(), 200) << c.target << " " << c.body;
    EXPECT_EQ(got.body, m_api->post_answer) << c.target << " " << c.body;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << c.target << " " << c.body;
    EXPECT_EQ(m_calls, std::vector<std::string>{c.call}) << c.target << " " << c.body;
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
    // What the computer is doing names its processes: another site gets none of it.
    HttpRequest host = request("GET", "/api/host");
    host.headers.insert(host.headers.end(), headers.begin(), headers.end());
    const int want = allowed ? 200 : 403;
    EXPECT_EQ(answer(post("/api/config", R"({"api_key": "k"})", headers)).status(), want) << label;
    EXPECT_EQ(answer(post("/api/startup", R"({"enabled": true})", headers)).status(), want)
        << label;
    EXPECT_EQ(answer(logs).status(), want) << label;
    EXPECT_EQ(answer(host).status(), want) << label;
    EXPECT_EQ(m_calls.size(), allowed ? 4u : 0u) << label;
  }
}

// The live charts poll the interfaces' totals beside every reading: a quick
// route of its own, apart from the whole host's slower one.
TEST_F(HandlerTest, NetworkRouteAnswersTheInterfaceTotalsOnTheQuickLane) {
  m_api->network = R"({"interfaces": [{"name": "lo", "loopback": true}]})";
  const AnswerParts got = answer(request("GET", "/api/host/network"));
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body, m_api->network);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(m_calls, std::vector<std::string>{"network"});
  EXPECT_EQ(m_handler.lane(request("GET", "/api/host/network")), RequestLane::quick);
  EXPECT_EQ(m_handler.lane(request("GET", "/api/host")), RequestLane::long_running);
  m_calls.clear();
  for (const char* target : {"/api/host/network/", "/api/host/network?x=1", "/api/host/net"}) {
    EXPECT_EQ(answer(request("GET", target)).status(), 404) << target;
  }
  EXPECT_EQ(answer(post("/api/host/network", "{}")).status(), 404);
  EXPECT_TRUE(m_calls.empty());
}

// The page's one request a second holds the answers of the routes it stands
// for, each as that route gives it (the state byte for byte); the device's
// verdicts only when asked for, and then the request takes the long lane,
// since they are read from the history file.
TEST_F(HandlerTest, LiveRouteHoldsTheAnswersOfTheRoutesItStandsFor) {
  m_api->network = R"({"interfaces": [{"name": "lo", "loopback": true, "rx_bytes": 1.5e9}]})";
  m_api->alerts = R"({"alerts": [{"time": 1700000000.0, "rule": "ch0 above 5", "value": "6"}]})";
  m_api->anomalies = R"({"enabled": true, "scores": [0.25], "learning": false})";
  m_api->paused = true;
  const auto body_of = [this](const char* target) {
    const AnswerParts got = answer(request("GET", target));
    EXPECT_EQ(got.status(), 200) << target;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << target;
    return got.body;
  };
  const std::pair<const char*, const char*> parts[] = {{"state", "/api/state"},
                                                       {"network", "/api/host/network"},
                                                       {"alerts", "/api/alerts"},
                                                       {"sampling", "/api/sampling"},
                                                       {"anomalies", "/api/anomalies?range=900"}};
  for (const char* target : {"/api/live", "/api/live?anomalies=900"}) {
    m_calls.clear();
    const std::string text = body_of(target);
    const bool with_anomalies = std::string_view(target).ends_with("900");
    const std::vector<std::string> calls =
        with_anomalies ? std::vector<std::string>{"network", "anomalies 900"}
                       : std::vector<std::string>{"network"};
    EXPECT_EQ(m_calls, calls) << target;
    EXPECT_TRUE(text.starts_with("{\"state\": " + std::string(kState) + ", ")) << text;
    const JsonObject live = parse_json(text).as_object();
    EXPECT_EQ(live.size(), with_anomalies ? 5u : 4u) << text;
    for (const auto& [name, route] : parts) {
      const Json* part = live.find(name);
      if (std::string_view(name) == "anomalies" && !with_anomalies) {
        EXPECT_EQ(part, nullptr) << target;
        continue;
      }
      ASSERT_NE(part, nullptr) << target << " " << name;
      EXPECT_EQ(*part, parse_json(body_of(route))) << target << " " << name;
    }
  }
  EXPECT_EQ(m_handler.lane(request("GET", "/api/live")), RequestLane::quick);
  EXPECT_EQ(m_handler.lane(request("HEAD", "/api/live")), RequestLane::quick);
  EXPECT_EQ(m_handler.lane(request("GET", "/api/live?anomalies=900")), RequestLane::long_running);

  m_calls.clear();
  const std::pair<HttpRequest, int> refused[] = {
      {request("GET", "/api/live?anomalies=0"), 400},
      {request("GET", "/api/live?anomalies=2592001"), 400},
      {request("GET", "/api/live?anomalies=9&anomalies=9"), 400},
      {request("GET", "/api/live?range=900"), 404},
      {request("GET", "/api/live/"), 404},
      {post("/api/live", "{}"), 404},
      {request("GET", "/api/live", {{"Host", "evil.example:8080"}}), 403},
  };
  for (const auto& [r, status] : refused) {
    EXPECT_EQ(answer(r).status(), status) << r.method << " " << r.target;
  }
  EXPECT_EQ(answer(request("GET", "/api/live?anomalies=0")).body,
            "anomalies must be a whole number of seconds from 1 to 2592000");
  EXPECT_TRUE(m_calls.empty());
}

TEST_F(HandlerTest, OpenLogsAnswersOkOrAbandonsWhenTheFolderCannotBeMade) {
  EXPECT_EQ(answer(request("GET", "/api/open-logs")).body, R"({"ok": true})");
  EXPECT_EQ(m_calls, std::vector<std::string>{"open logs"});

  m_api->open_logs_fails = true;
  EXPECT_THROW(m_handler.handle(request("GET", "/api/open-logs")), std::runtime_error);
}

TEST_F(HandlerTest, SettingsRoutesAnswerAndChangesKeepTheControlRules) {
  m_api->settings = R"({"settings": {}})";
  m_api->serial_ports = R"({"ports": []})";
  m_api->alerts = R"({"alerts": []})";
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
      {post("/api/alerts/test", R"({"rule": "x"})"), 200, R"({"ok": true})"},
      {post("/api/serial-ports", "{}"), 404, ""},
      {post("/api/settings", "{}", {{"Origin", "http://attacker.example"}}), 403, ""},
      {post("/api/alerts/test", "{}", {{"Sec-Fetch-Site", "cross-site"}}), 403, ""},
      {request("GET", "/api/settings", {{"Host", "attacker.example"}}), 403, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.request.method + " " + c.request.target;
    const AnswerParts got = answer(c.request);
    EXPECT_EQ(got.status(), c.status) << label;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body) << label;
      EXPECT_EQ(got.header("Content-Type"), "application/json") << label;
    }
  }
  EXPECT_EQ(m_calls, (std::vector<std::string>{"change 2", "test 1"}));
  EXPECT_THROW(m_handler.handle(post("/api/settings", "[1]")), std::runtime_error);
}

TEST_F(HandlerTest, ProgramRoutesActOnlyForTheDashboardAndSayWhetherSamplingIsPaused) {
  struct Case {
    HttpRequest request;
    int status;
    std::string body;  // empty: not checked
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {request("GET", "/api/sampling"), 200, R"({"paused": false})", {}},
      {post("/api/pause", R"({"paused": true})"), 200, R"({"ok": true, "paused": true})",
       {"pause"}},
      {request("GET", "/api/sampling"), 200, R"({"paused": true})", {}},
      {request("HEAD", "/api/sampling"), 200, "", {}},
      {post("/api/pause", R"({"paused": false})"), 200, R"({"ok": true, "paused": false})",
       {"resume"}},
      {post("/api/pause", R"({"paused": "true"})"), 400, "", {}},
      {post("/api/pause", R"({"paused": 1})"), 400, "", {}},
      {post("/api/pause", "{}"), 400, "", {}},
      {post("/api/show", ""), 200, R"({"ok": true})", {"show"}},
      {post("/api/quit", "{}"), 200, R"({"ok": true})", {"quit"}},
      {request("GET", "/api/quit"), 404, "", {}},
      {request("HEAD", "/api/quit"), 404, "", {}},
      {request("POST", "/api/sampling"), 404, "", {}},
      {post("/api/quit", "{}", {{"Origin", "http://attacker.example"}}), 403, "", {}},
      {post("/api/show", "{}", {{"Sec-Fetch-Site", "cross-site"}}), 403, "", {}},
      {post("/api/pause", R"({"paused": true})", {{"Origin", "null"}}), 403, "", {}},
      {post("/api/quit", "{}", {{"Host", "attacker.example"}}), 403, "", {}},
      {request("GET", "/api/sampling", {{"Host", "attacker.example"}}), 403, "", {}},
  };
  for (const Case& c : cases) {
    const std::string label = c.request.method + " " + c.request.target + " " + c.request.body;
    m_calls.clear();
    const AnswerParts got = answer(c.request);
    EXPECT_EQ(got.status(), c.status) << label;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body) << label;
    }
    EXPECT_EQ(m_calls, c.calls) << label;
  }
  EXPECT_THROW(m_handler.handle(post("/api/quit", "[]")), std::runtime_error);
}

}  // namespace
}  // namespace zarvo
