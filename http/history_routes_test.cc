/*
 * Checks the history queries at two levels: the parsing and naming functions called directly, and
 * whole requests sent through a Handler. The fixture gives that handler a FakeDashboard whose list
 * of calls records which source was asked and for what, so a test can tell that a refused request
 * read nothing. get builds a request, hands it to the handler and splits the answer into status,
 * headers and body for comparison. The case tables print the query or target with a failure, since
 * one loop runs them all.
 */
#include "http/history_routes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

#include "common/testing/temp_dir.h"
#include "http/handler.h"
#include "http/test_http.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::split_answer;

// The host is a parameter because the handler answers 403 to a host or port it does not expect,
// and some tests need exactly that.
HttpRequest get_request(const std::string& target, const std::string& host) {
  return HttpRequest{.method = "GET",
                     .target = target,
                     .headers = {{"Host", host}},
                     .body = {}};
}

// The limit is written out rather than built from kLongestHistoryRange, so changing the constant
// makes these tests fail until the text and the boundary cases follow.
const std::string kWanted = "range must be a whole number of seconds from 1 to 2592000";

TEST(RangeQuery, ReadsTheRangeParameter) {
  struct Case {
    std::string query;
    RangeQuery expected;
  };
  // The cases sit on both sides of each rule: 2592000 passes and 2592001 does not, "0060" loses
  // its zeros and gives 60, and the value of twenty nines is stopped by its digit count before any
  // conversion. "ranges" and "rang" show that names are compared whole, and "%2060" that a value
  // is taken undecoded.
  const Case cases[] = {
      {"range=1", int64_t{1}},
      {"range=3600", int64_t{3600}},
      {"range=2592000", int64_t{2592000}},
      {"range=0060", int64_t{60}},
      {"_=17&range=900&x", int64_t{900}},
      {"", NoRange{}},
      {"since=1", NoRange{}},
      {"ranges=5&rang=6", NoRange{}},
      {"range=0", RangeReason(kWanted)},
      {"range=2592001", RangeReason(kWanted)},
      {"range=99999999999999999999", RangeReason(kWanted)},
      {"range=", RangeReason(kWanted)},
      {"range", RangeReason(kWanted)},
      {"range=-5", RangeReason(kWanted)},
      {"range=+5", RangeReason(kWanted)},
      {"range=1.5", RangeReason(kWanted)},
      {"range=1e3", RangeReason(kWanted)},
      {"range=%2060", RangeReason(kWanted)},
      {"range= 60", RangeReason(kWanted)},
      {"range=60s", RangeReason(kWanted)},
      {"range=60&range=60", RangeReason("range is given more than once")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_range_query(c.query), c.expected) << c.query;
  }
}

TEST(CsvQuery, ReadsARangeOrAWindowAndTheForm) {
  const std::string not_unix = " must be a whole number of seconds since 1970-01-01 (Unix time)";
  struct Case {
    std::string query;
    CsvQueryRead expected;
  };
  // In the last case the distance is 2592001, one second over the limit, while from=0&to=2592000
  // meets it exactly. 99999999999 has eleven digits, so it fails as a number and gets the Unix
  // time reason, not the one about the distance. Zero is a valid from, though not a valid range.
  const Case cases[] = {
      {"range=900", CsvQuery{.window = {.seconds = 900}}},
      {"range=900&form=sheet", CsvQuery{{.seconds = 900}, CsvForm::sheet}},
      {"form=plain&range=60", CsvQuery{{.seconds = 60}, CsvForm::plain}},
      {"from=1797454000&to=1797454525", CsvQuery{.window = {.seconds = 525, .end = 1797454525}}},
      {"to=1797454525&from=1797454524&form=sheet&_=3",
       CsvQuery{{.seconds = 1, .end = 1797454525}, CsvForm::sheet}},
      {"from=0&to=2592000", CsvQuery{.window = {.seconds = 2592000, .end = 2592000}}},
      {"", NoRange{}},
      {"since=1", NoRange{}},
      {"range=0&form=sheet", RangeReason(kWanted)},
      {"form=sheet", RangeReason("range, or from and to, is needed")},
      {"range=60&form=xlsx", RangeReason("form must be sheet or plain")},
      {"range=60&form=sheet&form=sheet", RangeReason("form is given more than once")},
      {"range=60&from=1&to=2", RangeReason("give either range or from and to, not both")},
      {"from=1797454000", RangeReason("from and to go together: give both, in Unix seconds")},
      {"to=1797454000", RangeReason("from and to go together: give both, in Unix seconds")},
      {"from=1&from=2&to=3", RangeReason("from is given more than once")},
      {"from=1&to=2&to=3", RangeReason("to is given more than once")},
      {"from=-1&to=5", RangeReason("from" + not_unix)},
      {"from=1797454000.5&to=1797454525", RangeReason("from" + not_unix)},
      {"from=&to=5", RangeReason("from" + not_unix)},
      {"from=1797454000&to=1e9", RangeReason("to" + not_unix)},
      {"from=1&to=99999999999", RangeReason("to" + not_unix)},
      {"from=1797454525&to=1797454525", RangeReason("to must be after from")},
      {"from=1797454525&to=1797454000", RangeReason("to must be after from")},
      {"from=1797454000&to=1800046001",
       RangeReason("from and to may be at most 2592000 seconds (30 days) apart")},
  };
  for (const Case& c : cases) {
    // Comparing variants checks which alternative is held as well as its value, so NoRange never
    // equals a reason.
    EXPECT_EQ(parse_csv_query(c.query), c.expected) << c.query;
  }
}

TEST(CsvQuery, AWindowMustReachIntoWhatTheHistoryKeeps) {
  // A fixed time keeps the boundary cases exact, whatever the clock says.
  constexpr int64_t kNow = 1797454525;
  constexpr int64_t kMonth = 30 * 86400;
  const HistoryWindow up_to_now{.seconds = kMonth};
  EXPECT_EQ(window_reach_reason(up_to_now, kNow, 900), std::nullopt) << "a range is clamped";
  EXPECT_EQ(window_reach_reason({.seconds = 3600, .end = kNow - kMonth + 1}, kNow, kMonth),
            std::nullopt)
      << "its last second is kept";
  EXPECT_EQ(window_reach_reason({.seconds = 60, .end = kNow - kMonth}, kNow, kMonth),
            "from and to end before the oldest history kept, 30 days back (history_days)");
  // 900 seconds are not whole days, so the reach is worded in minutes.
  EXPECT_EQ(window_reach_reason({.seconds = 60, .end = kNow - 900}, kNow, 900),
            "from and to end before the oldest history kept, 15 minutes back (history_days)");
}

// The order of the members matters: they are built from top to bottom, so the directory and the
// fake exist before the handler that takes them, and m_calls refers into a fake already made. The
// destructor's body runs before the members are destroyed, so the directory goes while the handler
// still exists. GoogleTest makes a new fixture for each test, so each starts with its own fake.
class HistoryRoutesTest : public ::testing::Test {
 protected:
  ~HistoryRoutesTest() override { fs::remove_all(m_root); }

  // The default host carries the port that m_handler is built with.
  testing::AnswerParts get(const std::string& target, std::string host = "127.0.0.1:8080") {
    return split_answer(m_handler.handle(get_request(target, host)));
  }

  const fs::path m_root = testing::make_temp_dir("zarvo-history-routes-");
  const std::shared_ptr<testing::FakeDashboard> m_api = std::make_shared<testing::FakeDashboard>();
  std::vector<std::string>& m_calls = m_api->calls;
  Handler m_handler{8080, m_root, m_api};
};

TEST_F(HistoryRoutesTest, EachRouteCallsItsSourceWithTheRange) {
  struct Case {
    std::string target;
    std::string call;
    std::string content_type;
    std::string body;
  };
  // The window runs from 3600 to 1800 seconds ago, so its length is 1800 and the fake records "csv
  // 1800 to" its end. The anomalies route without a range asks for 900 seconds. A doubled leading
  // slash and an absolute target reach the same route as the plain path.
  const Case cases[] = {
      {"/api/history", "history", "application/json", "{\"today\": 1}"},
      {"/api/history?range=86400", "range 86400", "application/json", "{\"step\": 1}"},
      {"//api/history?range=60", "range 60", "application/json", "{\"step\": 1}"},
      {"/api/history.csv?range=900", "csv 900", "text/csv; charset=utf-8", "time,cpu\r\n"},
      {"/api/history.csv?range=900&form=sheet", "csv 900 sheet", "text/csv; charset=utf-8",
       "time,cpu\r\n"},
      {"/api/history.csv?from=" + std::to_string(std::time(nullptr) - 3600) +
           "&to=" + std::to_string(std::time(nullptr) - 1800) + "&form=sheet",
       "csv 1800 to " + std::to_string(std::time(nullptr) - 1800) + " sheet",
       "text/csv; charset=utf-8", "time,cpu\r\n"},
      {"/api/results", "results", "application/json", "{\"results\": []}"},
      {"/api/anomalies?range=3600", "anomalies 3600", "application/json", "{\"scores\": []}"},
      {"/api/anomalies", "anomalies 900", "application/json", "{\"scores\": []}"},
      {"http://localhost:8080/api/history?range=5", "range 5", "application/json", "{\"step\": 1}"},
  };
  for (const Case& c : cases) {
    // All cases share one fake, so the list is emptied to hold this target's calls alone.
    m_calls.clear();
    const testing::AnswerParts answer = get(c.target);
    EXPECT_EQ(answer.status(), 200) << c.target;
    EXPECT_EQ(answer.header("Content-Type"), c.content_type) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    // Comparing the whole list also shows that the source was asked once and no other source was.
    EXPECT_EQ(m_calls, std::vector<std::string>{c.call}) << c.target;
  }
}

TEST_F(HistoryRoutesTest, CsvIsOfferedAsADownloadNamedByItsRangeAndTime) {
  const std::string name =
      get("/api/history.csv?range=86400").header("Content-Disposition").value_or("");
  // The time of this name is not set by the test, so its digits are matched by pattern only.
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(attachment; filename="zarvo-history-24h-\d{8}-\d{4}\.csv")")))
      << name;
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  // The expected stamp is in local time like the name itself, so the test holds in any time zone.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", std::localtime(&now));
  // 90 is not a whole number of minutes and stays "90s"; 5400 is not a whole number of hours and
  // gives "90min".
  for (const auto& [range, label] : std::vector<std::pair<int64_t, std::string>>{
           {900, "15min"}, {3600, "1h"}, {21600, "6h"}, {604800, "7d"}, {2592000, "30d"},
           {90, "90s"}, {5400, "90min"}}) {
    EXPECT_EQ(csv_file_name({.seconds = range}, now),
              "zarvo-history-" + label + "-" + stamp + ".csv")
        << range;
  }
  // A window from..to: its length and the local time of its end.
  const std::time_t end = now - 7 * 86400;
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", std::localtime(&end));
  // 6155 is 102 minutes and 35 seconds, so the label falls through to seconds.
  EXPECT_EQ(csv_file_name({.seconds = 6155, .end = end}, now),
            "zarvo-history-6155s-" + std::string(stamp) + ".csv");
  const int64_t to = now - 60;
  const std::string zoomed =
      get("/api/history.csv?from=" + std::to_string(to - 7200) + "&to=" + std::to_string(to))
          .header("Content-Disposition")
          .value_or("");
  // The window has an end of its own, so the name does not depend on the current time and can be
  // compared in full.
  EXPECT_EQ(zoomed,
            "attachment; filename=\"" + csv_file_name({.seconds = 7200, .end = to}, now) + "\"");
}

TEST_F(HistoryRoutesTest, AnUnusableRangeIsRefusedWithItsReasonAndReadsNothing) {
  for (const std::string target :
       {"/api/history?range=0", "/api/history.csv?range=abc", "/api/history?range=1&range=2",
        "/api/anomalies?range=2592001", "/api/anomalies?range=-5"}) {
    const testing::AnswerParts answer = get(target);
    EXPECT_EQ(answer.status(), 400) << target;
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(answer.body.find('\n'), std::string::npos) << target;
    // The reason names the parameter, which is range on the anomalies route too.
    EXPECT_TRUE(answer.body.starts_with("range ")) << target;
  }
  // The list is not cleared in the loop, so this one check covers every target above.
  EXPECT_TRUE(m_calls.empty());
}

TEST_F(HistoryRoutesTest, AnUnusableCsvQueryIsRefusedWithItsReasonAndReadsNothing) {
  const int64_t now = std::time(nullptr);
  // A reach of one day gives the singular "1 day". The last window ends 60 seconds before that
  // edge, and time passing during the test only moves it further outside.
  m_api->reach_seconds = 86400;
  const auto window = [](int64_t from, int64_t to) {
    return "/api/history.csv?from=" + std::to_string(from) + "&to=" + std::to_string(to);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"/api/history.csv?form=sheet", "range, or from and to, is needed"},
      {"/api/history.csv?range=60&form=excel", "form must be sheet or plain"},
      {window(now, now - 60), "to must be after from"},
      {"/api/history.csv?from=abc&to=5",
       "from must be a whole number of seconds since "
       "1970-01-01 (Unix time)"},
      {window(now - 86400 - 120, now - 86400 - 60),
       "from and to end before the oldest history kept, 1 day back (history_days)"},
  };
  for (const auto& [target, reason] : cases) {
    const testing::AnswerParts answer = get(target);
    EXPECT_EQ(answer.status(), 400) << target;
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(answer.body, reason) << target;
  }
  EXPECT_TRUE(m_calls.empty());
}

TEST_F(HistoryRoutesTest, OtherTargetsAndHostsGetWhatTheyGotBefore) {
  struct Case {
    std::string target;
    std::string host;
    int status;
  };
  // A history or anomalies target without a usable range parameter is not always a 404:
  // "/api/history" alone is answered, but with "since=1" it is not. A range does not get past the
  // host check, and the right address with port 9999 is refused as well.
  const Case cases[] = {
      {"/api/history?since=1", "127.0.0.1:8080", 404},
      {"/api/history.csv", "127.0.0.1:8080", 404},
      {"/api/results?range=60", "127.0.0.1:8080", 404},
      {"/api/history/x?range=60", "127.0.0.1:8080", 404},
      {"/api/history?range=60", "attacker.example", 403},
      {"/api/history.csv?range=60", "attacker.example:8080", 403},
      {"/api/results", "127.0.0.1:9999", 403},
      {"/api/anomalies?range=60", "attacker.example", 403},
      {"/api/anomalies/x", "127.0.0.1:8080", 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.target, c.host).status(), c.status) << c.target << " " << c.host;
  }
  EXPECT_TRUE(m_calls.empty());
}

}  // namespace
}  // namespace zarvo
