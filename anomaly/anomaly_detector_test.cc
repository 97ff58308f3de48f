/*
 * Feeds AnomalyDetector long series of made-up readings, one second apart, and checks which
 * members are scored, flagged, still learning or forgotten. Most of the tests first run a quiet
 * stretch long enough to finish the warm-up, then change one thing: a jump, a falling count, a gap
 * or a restart. Readings supplies host-like values with noise, and find_member tells a member that
 * was scored from one left out of the verdict. The last test edits a saved state as text to see
 * that from_json refuses it.
 */
#include "anomaly/anomaly_detector.h"

#include <gtest/gtest.h>

#include "anomaly/testing/synthetic_series.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

using anomaly_testing::Shape;

// A null result means that the member was not scored in this reading. The pointer leads into the
// verdict and is valid only as long as that lives.
const MemberAnomaly* find_member(const ReadingVerdict& verdict, std::string_view name) {
  for (const MemberAnomaly& member : verdict.members) {
    if (member.name == name) {
      return &member;
    }
  }
  return nullptr;
}

class Readings {
 public:
  explicit Readings(uint64_t seed) : m_noise(seed) {}
  // A host-like reading: a noisy processor share and a steadily counting link.
  JsonObject host(double cpu_offset = 0, long long bytes_per_second = 1000) {
    // The count grows by one second's worth per call, so the rate comes out as bytes_per_second
    // only if the caller advances the time by 1 each time.
    m_bytes += bytes_per_second + static_cast<long long>(50 * m_noise.gaussian());
    return JsonObject{{"cpu_percent", 20 + 2 * m_noise.gaussian() + cpu_offset},
                      {"net_bytes_sent", m_bytes},
                      {"raw", "text is not scored"}};
  }
  double gaussian() { return m_noise.gaussian(); }

 private:
  anomaly_testing::Noise m_noise;
  // The high start makes a small count stand out as a fall, and is still far within what a double
  // holds exactly.
  long long m_bytes = 1'000'000'000'000;
};

TEST(AnomalyDetector, ScoresCountersAsRatesAndTheReadingByItsHighestMember) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  Readings readings(1);
  double time = 0;
  for (; time < 600; ++time) {
    const ReadingVerdict verdict = detector.observe(time, readings.host());
    EXPECT_FALSE(verdict.flagged) << time;
  }
  EXPECT_TRUE(detector.learning().empty());
  // Only the link jumps, from about 1000 to 20000 bytes in one second, while the processor share
  // stays in its usual noise. The verdict must flag the one and leave the other unflagged.
  const ReadingVerdict verdict = detector.observe(time, readings.host(0, 20000));
  ASSERT_TRUE(verdict.flagged);
  const MemberAnomaly* sent = find_member(verdict, "net_bytes_sent");
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->flagged);
  EXPECT_NEAR(sent->value, 20000, 300);  // a rate, not the count
  ASSERT_TRUE(sent->usual.has_value());
  EXPECT_NEAR(sent->usual->low, 1000, 300);
  EXPECT_NEAR(sent->usual->high, 1000, 300);
  // The reading takes the score of its highest member, not a sum or mean over the members.
  EXPECT_EQ(verdict.score, sent->score);
  const MemberAnomaly* cpu = find_member(verdict, "cpu_percent");
  ASSERT_NE(cpu, nullptr);
  EXPECT_FALSE(cpu->flagged);
  EXPECT_FALSE(cpu->usual.has_value());
  EXPECT_EQ(find_member(verdict, "raw"), nullptr);
}

TEST(AnomalyDetector, CounterThatGoesDownGivesNoRate) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  Readings readings(2);
  for (double time = 0; time < 600; ++time) {
    detector.observe(time, readings.host());
  }
  // The count falls from about a million million to 5. Taken as a rate this would be hugely
  // negative, so the member has to be left out rather than flagged.
  const ReadingVerdict verdict =
      detector.observe(600, JsonObject{{"cpu_percent", 20.0}, {"net_bytes_sent", 5}});
  EXPECT_FALSE(verdict.flagged);
  EXPECT_EQ(find_member(verdict, "net_bytes_sent"), nullptr);
}

TEST(AnomalyDetector, MemberAppearingLaterLearnsOnItsOwn) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  Readings readings(3);
  double time = 0;
  for (; time < 300; ++time) {
    detector.observe(time, JsonObject{{"cpu_percent", 20 + readings.gaussian()}});
  }
  for (int i = 0; i < 400; ++i, ++time) {
    const ReadingVerdict verdict = detector.observe(
        time,
        JsonObject{{"cpu_percent", 20 + readings.gaussian()}, {"ch0", 5 + readings.gaussian()}});
    // Reading i is the member's observation number i + 1, so learning ends with reading kWarmup -
    // 1. That reading itself is not scored yet; the first score comes at i equal to kWarmup, which
    // the check on ch0 below expects.
    const bool ch0_learning = i + 1 < static_cast<int>(MemberDetector::kWarmup);
    EXPECT_EQ(detector.learning(),
              ch0_learning ? std::vector<std::string>{"ch0"} : std::vector<std::string>{})
        << i;
    EXPECT_EQ(find_member(verdict, "ch0") == nullptr, i < static_cast<int>(MemberDetector::kWarmup))
        << i;
    // The older member goes on being scored, so a newcomer's warm-up does not hold back the
    // others.
    EXPECT_NE(find_member(verdict, "cpu_percent"), nullptr) << i;
  }
  const ReadingVerdict spike =
      detector.observe(time, JsonObject{{"cpu_percent", 20 + readings.gaussian()}, {"ch0", 50.0}});
  EXPECT_TRUE(spike.flagged);
}

TEST(AnomalyDetector, MemberMissingForAWhileComesBackWithoutFlagsOrWarmup) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  Readings readings(4);
  double time = 0;
  auto both = [&](double ch0) {
    return JsonObject{{"cpu_percent", 20 + readings.gaussian()},
                      {"ch0", ch0 + readings.gaussian()}};
  };
  for (; time < 400; ++time) {
    detector.observe(time, both(5));
  }
  // A hundred missing readings are far below kForgetAfter, so ch0 keeps its detector and is not
  // listed as learning again.
  for (int i = 0; i < 100; ++i, ++time) {
    detector.observe(time, JsonObject{{"cpu_percent", 20 + readings.gaussian()}});
  }
  EXPECT_TRUE(detector.learning().empty());
  // Back a little higher than it left: the refill takes the new level.
  for (int i = 0; i < 200; ++i, ++time) {
    const ReadingVerdict verdict = detector.observe(time, both(7));
    EXPECT_FALSE(verdict.flagged) << i;
    // The refill takes eight readings, 0 to 7, and the ninth is the first to be scored.
    EXPECT_EQ(find_member(verdict, "ch0") != nullptr, i >= 8) << i;
  }
}

TEST(AnomalyDetector, MemberMissingTooLongIsForgotten) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  double time = 0;
  for (; time < 200; ++time) {
    detector.observe(time, JsonObject{{"ch0", time}, {"ch1", -time}});
  }
  // The bound is inclusive on purpose: the loop runs 3601 times, and the last pass takes the
  // absence count above kForgetAfter, which erases ch1.
  for (uint32_t i = 0; i <= AnomalyDetector::kForgetAfter; ++i, ++time) {
    detector.observe(time, JsonObject{{"ch0", time}});
  }
  // The saved state is looked at before ch1 returns, because the next observe would create it
  // again.
  EXPECT_FALSE(detector.to_json().as_object().find("members")->as_object().contains("ch1"));
  detector.observe(time, JsonObject{{"ch0", time}, {"ch1", 1.0}});
  EXPECT_EQ(detector.learning(), std::vector<std::string>{"ch1"});
}

TEST(AnomalyDetector, RestoredStateNeedsNoNewWarmup) {
  AnomalyDetector original(anomaly_testing::kThreshold);
  Readings readings(5);
  double time = 0;
  for (; time < 500; ++time) {
    original.observe(time, readings.host());
  }
  // Going through text, not just the Json value, shows that the numbers survive being written and
  // parsed.
  const std::string text = to_json_text(original.to_json());
  std::optional<AnomalyDetector> restored = AnomalyDetector::from_json(parse_json(text), anomaly_testing::kThreshold);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->learning().empty());
  time += 3600;  // the program was stopped for an hour
  std::optional<double> first_flag;
  for (int i = 0; i < 100; ++i, ++time) {
    // The processor share is raised by 30 from reading 50 on. A flag before that would come from
    // the restart itself, and one at 60 or later would mean that the restored detector reacts too
    // slowly.
    const ReadingVerdict verdict = restored->observe(time, readings.host(i >= 50 ? 30 : 0));
    if (verdict.flagged && !first_flag) {
      first_flag = i;
    }
  }
  ASSERT_TRUE(first_flag.has_value());
  EXPECT_GE(*first_flag, 50);
  EXPECT_LT(*first_flag, 60);
}

TEST(AnomalyDetector, RefusesStatesItDidNotWrite) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  for (double time = 0; time < 20; ++time) {
    detector.observe(time, JsonObject{{"ch0", time}});
  }
  const Json good = detector.to_json();
  const std::string text = to_json_text(good);
  // Replaces the first match in the saved text. If the text is not found, replace throws
  // std::out_of_range, so a changed format fails the test instead of passing unedited.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return parse_json(changed);
  };
  const std::pair<const char*, Json> cases[] = {
      {"not an object", Json("state")},
      {"another version", edited("\"version\": 1", "\"version\": 2")},
      {"members not an object", Json(JsonObject{{"version", 1}, {"members", JsonArray{}}})},
      {"absent negative", edited("\"absent\": 0", "\"absent\": -1")},
      {"detector broken", edited("\"count\": 20", "\"count\": \"20\"")},
  };
  for (const auto& [label, state] : cases) {
    EXPECT_FALSE(AnomalyDetector::from_json(state, 0.7).has_value()) << label;
  }
  // The unedited state is accepted, so the refusals above come from the edits.
  EXPECT_TRUE(AnomalyDetector::from_json(good, 0.7).has_value());
}

}  // namespace
}  // namespace zarvo
