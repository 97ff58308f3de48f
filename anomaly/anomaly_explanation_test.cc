/*
 * Holds the wording and the JSON text made from a verdict to exact strings. One test has a real
 * detector learn a member's range before it flags a value; the others fill a ReadingVerdict by
 * hand, so that units, rounding and missing ranges are checked without any learning.
 */
#include "anomaly/anomaly_explanation.h"

#include <gtest/gtest.h>

#include "anomaly/testing/synthetic_series.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

// An hour of a processor share between 3 and 12 %, then 94 %.
TEST(AnomalyExplanation, NamesTheMemberItsValueAndTheUsualRangeOfTheLastHour) {
  AnomalyDetector detector(anomaly_testing::kThreshold);
  anomaly_testing::Noise noise(7);
  double time = 0;
  for (; time < 4000; ++time) {
    const double cpu = 3 + 9 * noise.uniform();
    // The readings at 3000 and 3001 are set to the ends 3 and 12, which the noise alone need not
    // reach. Both lie within the 3600 seconds before the flagged reading at 4000, so the range
    // shown has exactly these ends.
    detector.observe(time, JsonObject{{"cpu_percent", time == 3000   ? 3.0
                                                      : time == 3001 ? 12.0
                                                                     : cpu},
                                      {"mem_used_mb", 812.0 + (static_cast<int>(time) % 2)}});
  }
  const ReadingVerdict verdict =
      detector.observe(time, JsonObject{{"cpu_percent", 94.0}, {"mem_used_mb", 812.0}});
  ASSERT_TRUE(verdict.flagged);
  EXPECT_EQ(explain_anomaly(verdict), "cpu_percent 94 %, usual 3-12 % over the last hour");
}

TEST(AnomalyExplanation, ShortHistoryAndSeveralMembers) {
  ReadingVerdict verdict;
  verdict.flagged = true;
  // A range whose ends are equal is shown as one number, and a member without a range by its value
  // alone. 97.25 and 2500.5 are exact in binary and lie halfway between two shown values; the
  // expected text has the even one, 97.2 and 2500.
  verdict.members = {
      {"ch0", 0.01234, 0.9, true, UsualRange{0.5, 0.5, 300}},
      {"cpu_percent", 40, 0.1, false, std::nullopt},
      {"net_bytes_recv", 123456, 1.0, true, UsualRange{1000, 2500.5, 30}},
      {"temp_cpu_0", 97.25, 0.8, true, std::nullopt},
  };
  EXPECT_EQ(explain_anomaly(verdict),
            "ch0 0.0123, usual 0.5 over the last 5 minutes; "
            "net_bytes_recv 123456 B/s, usual 1000-2500 B/s over the last 30 seconds; "
            "temp_cpu_0 97.2 °C");
  EXPECT_EQ(explain_anomaly(ReadingVerdict{}), "");
}

TEST(AnomalyExplanation, FlaggedEntryHoldsTheFlaggedMembersOnly) {
  ReadingVerdict verdict;
  verdict.time = 1700000000.5;
  verdict.score = 0.9;
  verdict.flagged = true;
  verdict.members = {
      {"ch0", 12.5, 0.9, true, UsualRange{1, 2, 3600}},
      {"ch1", 3, 0.2, false, std::nullopt},
      {"ch2", 7, 0.75, true, std::nullopt},
  };
  // The keys of a missing range stay, as nulls, so each flagged member has the same four keys.
  // Whole values are written as reals, 7 as 7.0.
  EXPECT_EQ(to_json_text(flagged_entry_json(verdict)),
            R"({"time": 1700000000.5, "score": 0.9, "members": {)"
            R"("ch0": {"value": 12.5, "usual_low": 1.0, "usual_high": 2.0, "score": 0.9}, )"
            R"("ch2": {"value": 7.0, "usual_low": null, "usual_high": null, "score": 0.75}}, )"
            R"("explanation": "ch0 12.5, usual 1-2 over the last hour; ch2 7"})");
}

TEST(AnomalyExplanation, UnitsFollowTheMemberNames) {
  // The byte counters are shown as rates, B/s, though their names say only bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"cpu_percent", "%"},
      {"mem_used_mb", "MB"},
      {"disk_read_ms", "ms"},
      {"net_bytes_sent", "B/s"},
      {"temp_acpitz_0", "°C"},
      {"battery_secs_left", "s"},
      {"ch3", ""},
  };
  for (const auto& [name, unit] : cases) {
    EXPECT_EQ(member_unit(name), unit) << name;
  }
}

}  // namespace
}  // namespace zarvo
