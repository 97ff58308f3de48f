#include "anomaly/member_detector.h"

#include <gtest/gtest.h>

#include <optional>

#include "anomaly/anomaly_detector.h"
#include "anomaly/testing/synthetic_series.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

using anomaly_testing::Injection;
using anomaly_testing::Kind;
using anomaly_testing::Shape;

using anomaly_testing::kThreshold;

struct FlagRun {
  std::optional<size_t> first_flag;
  size_t flags = 0;
};

// Feeds the values one a second from index 0 and notes where flags fell.
FlagRun feed(MemberDetector& detector, const std::vector<double>& values, size_t from = 0) {
  FlagRun run;
  for (size_t i = 0; i < values.size(); ++i) {
    const MemberVerdict verdict =
        detector.observe(static_cast<double>(from + i), values[i], kThreshold);
    if (verdict.score >= kThreshold) {
      ++run.flags;
      if (!run.first_flag) {
        run.first_flag = i;
      }
    }
  }
  return run;
}

struct KindCase {
  Kind kind;
  Shape shape;
  double size;
  size_t within;  // values after the start by which the first flag must fall
};

// Each kind at a moderate size on the instrument shapes: flagged soon after
// its start and never before. A slow drift cannot be told from noise at its
// start: it must be flagged before it has risen 5 noise widths.
TEST(MemberDetector, FlagsEachKindSoonAfterItsStartAndNotBefore) {
  const KindCase cases[] = {
      {Kind::spike, Shape::flat, 10, 1},        {Kind::spike, Shape::sine, 10, 1},
      {Kind::level_shift, Shape::flat, 5, 10},  {Kind::level_shift, Shape::sine, 10, 10},
      {Kind::stuck, Shape::flat, 0, 4},         {Kind::stuck, Shape::sine, 0, 4},
      {Kind::noise_change, Shape::flat, 5, 10}, {Kind::noise_change, Shape::sine, 5, 10},
      {Kind::drift, Shape::flat, 20, 75},       {Kind::drift, Shape::flat, 40, 50},
  };
  constexpr size_t kStart = 1500;
  for (const KindCase& c : cases) {
    for (uint64_t seed : {1, 2, 3}) {
      std::vector<double> values = anomaly_testing::normal_series(c.shape, 2000, 0.5, seed);
      anomaly_testing::inject(values, Injection{c.kind, kStart, 300, c.size}, 0.5, seed + 100);
      MemberDetector detector;
      const FlagRun run = feed(detector, values);
      const std::string label = std::string(kind_name(c.kind)) + " on " +
                                std::string(shape_name(c.shape)) + ", seed " + std::to_string(seed);
      ASSERT_TRUE(run.first_flag.has_value()) << label;
      EXPECT_GE(*run.first_flag, kStart) << label;
      EXPECT_LT(*run.first_flag, kStart + c.within) << label;
    }
  }
}

// A lasting shift is flagged from its start, then soon taken as the new
// level: one short spell, not minutes of flags while the slow level follows.
TEST(MemberDetector, ALastingShiftIsFlaggedAtItsStartAndThenTakenAsTheNewLevel) {
  constexpr size_t kStart = 1500;
  for (double size : {5.0, 10.0, 20.0}) {
    for (uint64_t seed : {1, 2, 3}) {
      std::vector<double> values = anomaly_testing::normal_series(Shape::flat, 2000, 0.5, seed);
      anomaly_testing::inject(values, Injection{Kind::level_shift, kStart, 500, size}, 0.5,
                              seed + 100);
      MemberDetector detector;
      const FlagRun run = feed(detector, values);
      const std::string label = "shift of " + std::to_string(size) + ", seed " +
                                std::to_string(seed);
      ASSERT_TRUE(run.first_flag.has_value()) << label;
      EXPECT_LT(*run.first_flag, kStart + 3) << label;
      EXPECT_LE(run.flags, 30u) << label;
    }
  }
}

// Noise alone is never flagged; a regular pattern is learned within its first
// few periods (its first step is a level shift like any other), after which
// at most 1 value in 1000 is.
TEST(MemberDetector, LongNormalSeriesIsNotFlagged) {
  for (Shape shape : {Shape::flat, Shape::sine, Shape::steps, Shape::sawtooth}) {
    const bool regular = shape == Shape::steps || shape == Shape::sawtooth;
    for (uint64_t seed : {11, 12}) {
      const std::vector<double> values = anomaly_testing::normal_series(shape, 20000, 2.0, seed);
      MemberDetector detector;
      feed(detector, std::vector<double>(values.begin(), values.begin() + 2000));
      const FlagRun run =
          feed(detector, std::vector<double>(values.begin() + 2000, values.end()), 2000);
      EXPECT_LE(run.flags, regular ? 18u : 0u)
          << shape_name(shape) << ", seed " << seed << ", first at " << run.first_flag.value_or(0);
    }
  }
}

TEST(MemberDetector, LearnsBeforeScoring) {
  std::vector<double> values = anomaly_testing::normal_series(Shape::flat, 400, 1.0, 5);
  values[60] += 50;
  values[300] += 50;
  MemberDetector detector;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(detector.learning(), i < MemberDetector::kWarmup) << i;
    const MemberVerdict verdict = detector.observe(static_cast<double>(i), values[i], kThreshold);
    EXPECT_EQ(verdict.learning, i < MemberDetector::kWarmup) << i;
    if (i < MemberDetector::kWarmup) {
      EXPECT_EQ(verdict.score, 0.0) << i;
    }
    if (i == 300) {
      EXPECT_GE(verdict.score, kThreshold);
    }
  }
}

TEST(MemberDetector, UsualRangeLeavesFlaggedValuesOut) {
  MemberDetector detector;
  EXPECT_FALSE(detector.usual_range(0).has_value());
  std::vector<double> values = anomaly_testing::normal_series(Shape::flat, 1000, 1.0, 9);
  values[900] = 1000;
  feed(detector, values);
  const std::optional<UsualRange> range = detector.usual_range(999);
  ASSERT_TRUE(range.has_value());
  EXPECT_LT(range->high, 110);
  EXPECT_GT(range->low, 90);
  EXPECT_EQ(range->span, 999);  // all of it: less than an hour
  values = anomaly_testing::normal_series(Shape::flat, 5000, 1.0, 10);
  for (double& value : values) {
    value += 100;
  }
  feed(detector, values, 1000);
  const std::optional<UsualRange> later = detector.usual_range(5999);
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(later->low, 190);  // the first values are more than an hour old
  EXPECT_LE(later->span, 3600);
  EXPECT_GT(later->span, 3600 - 60);
}

TEST(MemberDetector, StateReadsBackAndGoesOnAlike) {
  const std::vector<double> values = anomaly_testing::normal_series(Shape::sine, 800, 1.0, 21);
  for (size_t saved_at : {50, 600}) {  // in the warm-up and after it
    MemberDetector original;
    feed(original, std::vector<double>(values.begin(), values.begin() + saved_at));
    const std::string text = to_json_text(original.to_json());
    std::optional<MemberDetector> restored = MemberDetector::from_json(parse_json(text));
    ASSERT_TRUE(restored.has_value()) << saved_at;
    EXPECT_EQ(to_json_text(restored->to_json()), text) << saved_at;
    for (size_t i = saved_at; i < values.size(); ++i) {
      const double time = static_cast<double>(i);
      EXPECT_EQ(restored->observe(time, values[i], kThreshold).score,
                original.observe(time, values[i], kThreshold).score)
          << saved_at << " " << i;
    }
  }
}

TEST(MemberDetector, RefusesStatesItDidNotWrite) {
  MemberDetector detector;
  feed(detector, anomaly_testing::normal_series(Shape::flat, 200, 1.0, 4));
  const JsonObject good = detector.to_json().as_object();
  auto changed = [&](std::string_view name, Json value) {
    JsonObject state = good;
    state.set(name, std::move(value));
    return Json(std::move(state));
  };
  auto without = [&](std::string_view name) {
    JsonObject state = good;
    state.erase(name);
    return Json(std::move(state));
  };
  const std::pair<const char*, Json> cases[] = {
      {"not an object", Json(JsonArray{1, 2})},
      {"count missing", without("count")},
      {"count negative", changed("count", -1)},
      {"count a fraction", changed("count", 1.5)},
      {"level as text", changed("level", "1")},
      {"two tails", changed("tail", JsonArray{1.0, 2.0})},
      {"recent longer than filled", changed("recent", JsonArray(17, Json(1.0)))},
      {"blocks not in threes", changed("blocks", JsonArray{1.0, 2.0})},
      {"warm-up not per test", changed("warmup", JsonArray{})},
      {"relevel a number", changed("relevel", 1)},
  };
  for (const auto& [label, state] : cases) {
    EXPECT_FALSE(MemberDetector::from_json(state).has_value()) << label;
  }
}

}  // namespace
}  // namespace zarvo
