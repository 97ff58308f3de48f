#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include "agent/agent.h"
#include "anomaly/testing/synthetic_series.h"
#include "common/json_text.h"
#include "common/testing/temp_dir.h"
#include "common/timestamp.h"
#include "store/history_store.h"

namespace zarvo {
namespace {

using testing::TempDir;

std::shared_ptr<Agent> agent_with(Settings settings) {
  AgentServices services;
  services.collect_host = [] { return JsonObject{}; };
  return Agent::create({.settings = std::move(settings)}, std::move(services));
}

// The memory keeps a reading a second of the steady clock, and these come
// all at once: the store, which keeps one per second of their own times.
void keep_in_store(Agent& agent, const std::filesystem::path& folder) {
  auto opened = HistoryStore::open(folder / "history.sqlite3");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HistoryStore>>(opened));
  agent.use_history_store(std::move(std::get<std::unique_ptr<HistoryStore>>(opened)));
}

JsonArray stored_readings(Agent& agent) {
  return parse_json(agent.history_range_json(900)).as_object().find("readings")->as_array();
}

JsonObject answer_of(Agent& agent, int64_t range = 900) {
  return parse_json(agent.anomalies_json(range)).as_object();
}

// Publishes `count` noisy readings of ch0 a second apart, ending a little
// before now; no worker was started, so generation 0 is the current one.
void publish_noise(Agent& agent, int count, double level = 20, uint64_t seed = 1) {
  anomaly_testing::Noise noise(seed);
  const double start = unix_seconds_now() - count - 1;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(agent.publish_reading(0, start + i, JsonObject{{"ch0", level + noise.gaussian()}},
                                      [](AgentState&) {}));
  }
}

TEST(AgentAnomalies, PublishedReadingsAreScoredAndTheirScoreKeptInTheHistory) {
  TempDir dir;
  const std::shared_ptr<Agent> agent = agent_with({});
  keep_in_store(*agent, dir.path());
  publish_noise(*agent, MemberDetector::kWarmup + 20);
  const JsonObject answer = answer_of(*agent);
  EXPECT_EQ(*answer.find("enabled"), Json(true));
  EXPECT_EQ(*answer.find("threshold"), Json(0.7));
  EXPECT_EQ(answer.find("learning")->as_array().size(), 0u);
  EXPECT_EQ(answer.find("flagged")->as_array().size(), 0u);
  ASSERT_TRUE(agent->latest_anomaly().has_value());

  const JsonArray readings = stored_readings(*agent);
  ASSERT_EQ(readings.size(), MemberDetector::kWarmup + 20);
  EXPECT_TRUE(readings.back().as_object().contains(kAnomalyScoreMember));
  // A reading of the warm-up has no score to keep.
  EXPECT_FALSE(readings.front().as_object().contains(kAnomalyScoreMember));
  agent->close_history_store();
}

TEST(AgentAnomalies, OffScoresNothingAndSaysSo) {
  TempDir dir;
  const std::shared_ptr<Agent> agent =
      agent_with(Settings{{"local_detection", false}, {"anomaly_threshold", 0.5}});
  keep_in_store(*agent, dir.path());
  publish_noise(*agent, MemberDetector::kWarmup + 20);
  EXPECT_EQ(agent->anomalies_json(60),
            R"({"enabled": false, "threshold": 0.5, "timestamps": [], "scores": [], )"
            R"("flagged": [], "learning": [], "step": 1})");
  EXPECT_FALSE(agent->latest_anomaly().has_value());
  const JsonArray readings = stored_readings(*agent);
  ASSERT_FALSE(readings.empty());
  EXPECT_FALSE(readings.back().as_object().contains(kAnomalyScoreMember));
  agent->close_history_store();
}

// With a history file the flagged spells are kept in it: a restart, which
// starts with an empty memory, still answers them and the scores before it.
TEST(AgentAnomalies, FlaggedSpellsAreAnsweredFromTheFileAfterARestart) {
  TempDir dir;
  JsonArray flagged;
  {
    const std::shared_ptr<Agent> first = agent_with({});
    keep_in_store(*first, dir.path());
    publish_noise(*first, MemberDetector::kWarmup + 20);
    // One spell of three readings within the second after the last one.
    const double shifted = std::floor(unix_seconds_now()) - 0.9;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(first->publish_reading(0, shifted + i * 0.1, JsonObject{{"ch0", 60.0 + i}},
                                         [](AgentState&) {}));
    }
    flagged = answer_of(*first).find("flagged")->as_array();
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_EQ(*flagged[0].as_object().find("time"), Json(shifted));
    first->close_history_store();
  }
  const std::shared_ptr<Agent> second = agent_with({});
  keep_in_store(*second, dir.path());
  const JsonObject answer = answer_of(*second);
  EXPECT_EQ(answer.find("flagged")->as_array(), flagged);
  EXPECT_EQ(answer.find("scores")->as_array().size(), 21u) << "a score for each scored second";
  EXPECT_EQ(answer.find("learning")->as_array(), JsonArray{}) << "nothing seen yet";
  second->close_history_store();
  // Back in memory alone the detector's own timeline answers again.
  publish_noise(*second, 5);
  EXPECT_EQ(answer_of(*second).find("learning")->as_array(), JsonArray{Json("ch0")});
  EXPECT_TRUE(answer_of(*second).find("flagged")->as_array().empty());
}

TEST(AgentAnomalies, WhatWasLearnedOutlivesARestartInItsFile) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "data" / "anomaly-state.json";
  {
    const std::shared_ptr<Agent> first = agent_with({});
    first->use_anomaly_state(path);
    publish_noise(*first, MemberDetector::kWarmup + 20);
    first->save_anomaly_state();
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::shared_ptr<Agent> second = agent_with({});
  second->use_anomaly_state(path);
  publish_noise(*second, 10, 20, 2);
  EXPECT_EQ(answer_of(*second).find("learning")->as_array().size(), 0u);

  // A file that holds no state: learning anew, and the file is written over.
  std::ofstream(path) << "{\"version\": 99}";
  const std::shared_ptr<Agent> third = agent_with({});
  third->use_anomaly_state(path);
  publish_noise(*third, 10);
  EXPECT_EQ(answer_of(*third).find("learning")->as_array(), JsonArray{Json("ch0")});
  third->save_anomaly_state();
  EXPECT_TRUE(
      parse_json(std::string(std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {}))
          .as_object()
          .contains("members"));
}

}  // namespace
}  // namespace zarvo
