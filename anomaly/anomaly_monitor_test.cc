/*
 * Drives a monitor through its public calls: scoring, the answer over a range, saving and
 * restoring, and use from two threads. Most checks rest on how many readings went before, since a
 * member gives no score while it is learning.
 */
#include "anomaly/anomaly_monitor.h"

#include <gtest/gtest.h>

#include <thread>

#include "anomaly/testing/synthetic_series.h"

namespace zarvo {
namespace {

TEST(AnomalyMonitor, KeepsTheNewestVerdictAndRefusesAForeignState) {
  AnomalyMonitor monitor(anomaly_testing::kThreshold);
  EXPECT_FALSE(monitor.latest().has_value());
  anomaly_testing::Noise noise(3);
  // Long enough for ch0 to finish learning; before that even the value 40 would score nothing.
  for (double time = 0; time < 400; ++time) {
    monitor.observe(time, JsonObject{{"ch0", noise.gaussian()}}, anomaly_testing::kThreshold);
  }
  const ScoredReading scored =
      monitor.observe(400, JsonObject{{"ch0", 40.0}}, anomaly_testing::kThreshold);
  EXPECT_TRUE(scored.verdict.flagged);
  ASSERT_TRUE(scored.spell.has_value());
  EXPECT_EQ(*scored.spell->find("time"), Json(400.0));
  // Ten seconds up to 400 are 391 to 400, each with one reading, hence ten points.
  const JsonObject answer = monitor.answer(10, 400, 1);
  EXPECT_EQ(answer.find("timestamps")->as_array().size(), 10u);
  EXPECT_EQ(answer.find("flagged")->as_array().size(), 1u);
  ASSERT_TRUE(monitor.latest().has_value());
  EXPECT_EQ(monitor.latest()->time, 400);
  EXPECT_TRUE(monitor.latest()->flagged);
  // The next reading flagged grows the spell: it keeps the first one's time.
  const ScoredReading grown =
      monitor.observe(401, JsonObject{{"ch0", 45.0}}, anomaly_testing::kThreshold);
  ASSERT_TRUE(grown.verdict.flagged && grown.spell.has_value());
  EXPECT_EQ(*grown.spell->find("time"), Json(400.0));
  // Two readings were flagged, yet there is one entry: the grown spell still has the time 400, so
  // it took the place of the entry kept.
  EXPECT_EQ(monitor.answer(10, 401, 1).find("flagged")->as_array().size(), 1u);

  const Json saved = monitor.state();
  EXPECT_FALSE(monitor.restore(Json(JsonObject{{"version", 99}})));
  // The whole state is compared, so a refused restore that had changed any saved part would show.
  EXPECT_EQ(monitor.state(), saved);
  AnomalyMonitor fresh(anomaly_testing::kThreshold);
  // A single reading leaves ch0 learning, so the empty list after the restore can only come from
  // the saved state.
  fresh.observe(0, JsonObject{{"ch0", 1.0}}, anomaly_testing::kThreshold);
  EXPECT_EQ(fresh.learning(), std::vector<std::string>{"ch0"});
  EXPECT_TRUE(fresh.restore(saved));
  EXPECT_TRUE(fresh.learning().empty());
}

TEST(AnomalyMonitor, KeepsNoTimelineWhileTheHistoryFileDoes) {
  AnomalyMonitor monitor(anomaly_testing::kThreshold);
  monitor.observe(1, JsonObject{{"ch0", 1.0}}, anomaly_testing::kThreshold);
  monitor.keep_timeline(false);
  monitor.observe(2, JsonObject{{"ch0", 1.0}}, anomaly_testing::kThreshold);
  // The reading at 1 went with the timeline when it was turned off, and the one at 2 was not
  // added.
  EXPECT_TRUE(monitor.answer(10, 2, 1).find("timestamps")->as_array().empty());
  monitor.keep_timeline(true);
  monitor.observe(3, JsonObject{{"ch0", 1.0}}, anomaly_testing::kThreshold);
  EXPECT_EQ(*monitor.answer(10, 3, 1).find("timestamps"), Json(JsonArray{3LL}));
}

TEST(AnomalyMonitor, WorkerSettingsAndPageMayUseItAtOnce) {
  AnomalyMonitor monitor(anomaly_testing::kThreshold);
  std::thread worker([&] {
    anomaly_testing::Noise noise(4);
    for (double time = 0; time < 2000; ++time) {
      monitor.observe(time, JsonObject{{"ch0", noise.gaussian()}, {"ch1", noise.gaussian()}},
                      time < 1000 ? 0.7 : 0.9);
    }
  });
  // These calls may fall before the worker's first reading, between two of them or after the last,
  // so the checks are bounds that hold at each moment, not exact values.
  for (int round = 0; round < 200; ++round) {
    EXPECT_GE(monitor.threshold(), 0.7);
    EXPECT_LE(monitor.learning().size(), 2u);
    if (round % 20 == 0) {
      EXPECT_TRUE(monitor.state().is_object());
    }
    (void)monitor.latest();
    // The range is the seconds 1941 to 2000, so there are at most 60 points however far the worker
    // has come.
    EXPECT_LE(monitor.answer(60, 2000, 1).find("scores")->as_array().size(), 60u);
  }
  worker.join();
  // Checked after the join only, when all 2000 readings are scored.
  EXPECT_TRUE(monitor.learning().empty());
}

}  // namespace
}  // namespace zarvo
