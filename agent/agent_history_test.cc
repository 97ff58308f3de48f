#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/testing/temp_dir.h"
#include "common/timestamp.h"
#include "store/history_store.h"

namespace zarvo {
namespace {

using testing::TempDir;

std::shared_ptr<Agent> idle_agent() {
  AgentServices services;
  services.collect_host = [] { return JsonObject{}; };
  return Agent::create({}, std::move(services));
}

std::unique_ptr<HistoryStore> open_store(const std::filesystem::path& path) {
  auto opened = HistoryStore::open(path);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<HistoryStore>>(opened));
  return std::holds_alternative<std::unique_ptr<HistoryStore>>(opened)
             ? std::move(std::get<std::unique_ptr<HistoryStore>>(opened))
             : nullptr;
}

JsonArray member(const std::string& json_text, const char* name) {
  return parse_json(json_text).as_object().find(name)->as_array();
}

// The answer's "saving" and "saving_error" ("" when it has none).
std::pair<bool, std::string> saving_of(const std::string& json_text) {
  const Json answer = parse_json(json_text);
  const Json* error = answer.as_object().find("saving_error");
  return {answer.as_object().find("saving")->as_bool(),
          error != nullptr ? error->as_text() : std::string()};
}

const JsonObject kReading{{"cpu_percent", Json(12.5)}};
const Json kAnswer(JsonObject{{"score", Json(0.25)}});

// No worker was started, so generation 0 is the current one.
void publish_both(Agent& agent, double when) {
  ASSERT_TRUE(agent.publish_reading(0, when, kReading, [](AgentState&) {}));
  ASSERT_TRUE(agent.publish_inference(0, kAnswer, false));
}

TEST(AgentHistory, PublishedRowsReachTheStoreAndOutliveIt) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "history.sqlite3";
  const std::shared_ptr<Agent> agent = idle_agent();
  agent->use_history_store(open_store(path));
  const double when = unix_seconds_now();
  publish_both(*agent, when);

  const std::string range = agent->history_range_json(60);
  EXPECT_EQ(member(range, "timestamps"), JsonArray{Json(when)});
  EXPECT_EQ(member(range, "readings"), JsonArray{Json(kReading)});
  EXPECT_EQ(saving_of(range), std::make_pair(true, std::string()));
  EXPECT_EQ(member(agent->recent_results_json(), "results").size(), 1u);

  // Closing writes the queue; what comes after stays in memory, which then
  // answers.
  publish_both(*agent, when + 1);
  agent->close_history_store();
  agent->close_history_store();
  publish_both(*agent, when + 2);
  EXPECT_EQ(member(agent->recent_results_json(), "results").size(), 3u);
  EXPECT_EQ(saving_of(agent->history_range_json(60)),
            std::make_pair(false, std::string(ReadingHistory::kMemoryOnly)));

  const std::unique_ptr<HistoryStore> reopened = open_store(path);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(member(reopened->query(60, when + 3), "timestamps"),
            (JsonArray{Json(when), Json(when + 1)}));
  ASSERT_EQ(reopened->recent_results(20).size(), 2u);
  EXPECT_EQ(reopened->recent_results(20).back().result, kAnswer);
}

TEST(AgentHistory, WhenTheStoreStopsTakingRowsTheMemoryAnswers) {
  TempDir dir;
  HistoryStoreOptions options;
  options.size_limit = 128 * 1024;
  options.flush_interval = std::chrono::hours(1);
  auto opened = HistoryStore::open(dir.path() / "history.sqlite3", options);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HistoryStore>>(opened));
  const std::shared_ptr<Agent> agent = idle_agent();
  agent->use_history_store(std::move(std::get<std::unique_ptr<HistoryStore>>(opened)));
  const double when = unix_seconds_now();
  publish_both(*agent, when);
  // More than the file may hold; memory keeps no reading that large.
  ASSERT_TRUE(agent->publish_reading(0, when - 1,
                                     JsonObject{{"filler", Json(std::string(1024 * 1024, 'x'))}},
                                     [](AgentState&) {}));
  agent->recent_results_json();  // writes the queue, which fails

  const std::string range = agent->history_range_json(60);
  EXPECT_EQ(member(range, "timestamps"), JsonArray{Json(when)});
  EXPECT_EQ(member(range, "readings"), JsonArray{Json(kReading)});
  EXPECT_EQ(member(agent->recent_results_json(), "results").size(), 1u);
  EXPECT_EQ(agent->history_csv({.seconds = 60}, CsvForm::plain).substr(0, 18),
            "time,cpu_percent\r\n");
}

TEST(AgentHistory, WithoutAStoreTheMemoryAnswersInTheSameShape) {
  const std::shared_ptr<Agent> agent = idle_agent();
  const double when = unix_seconds_now() - 120;
  publish_both(*agent, when);
  publish_both(*agent, when + 1);  // the same second of the monotonic clock: left out

  const Json range = parse_json(agent->history_range_json(200));
  EXPECT_EQ(range.as_object().find("timestamps")->as_array(), JsonArray{Json(when)});
  EXPECT_EQ(range.as_object().find("step")->as_integer(), 1);
  EXPECT_EQ(saving_of(agent->history_range_json(200)),
            std::make_pair(false, std::string(ReadingHistory::kMemoryOnly)));
  EXPECT_EQ(range.as_object().find("results")->as_array().size(), 2u);
  EXPECT_TRUE(member(agent->history_range_json(60), "timestamps").empty());
  EXPECT_EQ(agent->history_csv({.seconds = 200}, CsvForm::plain).substr(0, 18),
            "time,cpu_percent\r\n");
  EXPECT_EQ(agent->history_csv({.seconds = 60}, CsvForm::plain), "time\r\n");
  const JsonArray results = member(agent->recent_results_json(), "results");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(*results.back().as_object().find("result"), kAnswer);
}

}  // namespace
}  // namespace zarvo
