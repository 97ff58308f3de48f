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

HttpRequest get_request(const std::string& target, const std::string& host) {
  return HttpRequest{.method = "GET",
                     .target = target,
                     .headers = {{"Host", host}},
                     .body = {},
                     .client = "127.0.0.1:50000"};
}

const std::string kWanted = "range must be a whole number of seconds from 1 to 2592000";

TEST(RangeQuery, ReadsTheRangeParameter) {
  struct Case {
    std::string query;
    RangeQuery expected;
  };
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

TEST(CsvHeaderQuery, ReadsTheNamesParameter) {
  const std::string wanted = "names must be 0 (the members' keys) or 1 (the channels' names)";
  const struct {
    std::string query;
    std::variant<CsvHeader, RangeReason> expected;
  } cases[] = {
      {"range=60", CsvHeader::member_names},
      {"range=60&names=0", CsvHeader::member_names},
      {"names=1&range=60", CsvHeader::channel_names},
      {"range=60&nameses=1&names=1", CsvHeader::channel_names},
      {"names=", RangeReason(wanted)},
      {"names", RangeReason(wanted)},
      {"names=yes", RangeReason(wanted)},
      {"names=01", RangeReason(wanted)},
      {"names=1&names=1", RangeReason("names is given more than once")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_csv_header_query(c.query), c.expected) << c.query;
  }
}

class HistoryRoutesTest : public ::testing::Test {
 protected:
  ~HistoryRoutesTest() override { fs::remove_all(m_root); }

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
  const Case cases[] = {
      {"/api/history", "history", "application/json", "{\"today\": 1}"},
      {"/api/history?range=86400", "range 86400", "application/json", "{\"step\": 1}"},
      {"//api/history?range=60", "range 60", "application/json", "{\"step\": 1}"},
      {"/api/history.csv?range=900", "csv 900", "text/csv; charset=utf-8", "time,cpu\r\n"},
      {"/api/history.csv?range=900&names=1", "csv 900 named", "text/csv; charset=utf-8",
       "time,cpu\r\n"},
      {"/api/results", "results", "application/json", "{\"results\": []}"},
      {"/api/anomalies?range=3600", "anomalies 3600", "application/json", "{\"scores\": []}"},
      {"/api/anomalies", "anomalies 900", "application/json", "{\"scores\": []}"},
      {"http://localhost:8080/api/history?range=5", "range 5", "application/json", "{\"step\": 1}"},
  };
  for (const Case& c : cases) {
    m_calls.clear();
    const testing::AnswerParts answer = get(c.target);
    EXPECT_EQ(answer.status(), 200) << c.target;
    EXPECT_EQ(answer.header("Content-Type"), c.content_type) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    EXPECT_EQ(m_calls, std::vector<std::string>{c.call}) << c.target;
  }
}

TEST_F(HistoryRoutesTest, CsvIsOfferedAsADownloadNamedByItsRangeAndTime) {
  const std::string name =
      get("/api/history.csv?range=86400").header("Content-Disposition").value_or("");
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(attachment; filename="zarvo-history-24h-\d{8}-\d{4}\.csv")")))
      << name;
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", std::localtime(&now));
  for (const auto& [range, label] : std::vector<std::pair<int64_t, std::string>>{
           {900, "15min"}, {3600, "1h"}, {21600, "6h"}, {604800, "7d"}, {2592000, "30d"},
           {90, "90s"}, {5400, "90min"}}) {
    EXPECT_EQ(csv_file_name(range, now), "zarvo-history-" + label + "-" + stamp + ".csv") << range;
  }
}

TEST_F(HistoryRoutesTest, AnUnusableRangeIsRefusedWithItsReasonAndReadsNothing) {
  for (const std::string target :
       {"/api/history?range=0", "/api/history.csv?range=abc", "/api/history?range=1&range=2",
        "/api/anomalies?range=2592001", "/api/anomalies?range=-5"}) {
    const testing::AnswerParts answer = get(target);
    EXPECT_EQ(answer.status(), 400) << target;
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(answer.body.find('\n'), std::string::npos) << target;
    EXPECT_TRUE(answer.body.starts_with("range ")) << target;
  }
  const testing::AnswerParts names = get("/api/history.csv?range=60&names=2");
  EXPECT_EQ(names.status(), 400);
  EXPECT_EQ(names.body, "names must be 0 (the members' keys) or 1 (the channels' names)");
  EXPECT_TRUE(m_calls.empty());
}

TEST_F(HistoryRoutesTest, OtherTargetsAndHostsGetWhatTheyGotBefore) {
  struct Case {
    std::string target;
    std::string host;
    int status;
  };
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
