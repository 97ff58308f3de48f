/*
 * Checks the folding in memory, with no database: which members count, which minute a time belongs
 * to, and what the figures come to.
 */
#include "store/minute_aggregates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvo {
namespace {

TEST(MinuteAggregates, FoldsEachNumericMemberIntoItsMinute) {
  MinuteAggregates minutes;
  minutes.add(60.0, JsonObject{{"cpu", Json(4)}, {"note", Json("text")}, {"on", Json(true)}});
  minutes.add(90.5, JsonObject{{"cpu", Json(1.5)}, {"gone", Json()}});
  // Still minute 1, which runs from 60 up to but not including 120; the reading at 120.0 opens
  // minute 2.
  minutes.add(119.9, JsonObject{{"cpu", Json(2.5)},
                                {"nan", Json(std::nan(""))},
                                {"inf", Json(std::numeric_limits<double>::infinity())}});
  minutes.add(120.0, JsonObject{{"cpu", Json(7)},
                                {"battery", Json(JsonObject{{"percent", Json(80)},
                                                            {"state", Json("charging")}})}});
  minutes.add(-30.0, JsonObject{{"cpu", Json(1)}});

  const auto& summaries = minutes.summaries();
  // Minute 1 has cpu, minute 2 has cpu and battery.percent, minute -1 has cpu. Texts, booleans,
  // nulls, NaN and infinity make no entry.
  ASSERT_EQ(summaries.size(), 4u);
  const MinuteSummary& first = summaries.at({1, "cpu"});
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(first.low, 1.5);
  // 4 + 1.5 + 2.5 = 8.
  EXPECT_EQ(first.total, 8.0);
  EXPECT_EQ(first.high, 4.0);
  const MinuteSummary& second = summaries.at({2, "cpu"});
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.low, 7.0);
  EXPECT_EQ(second.high, 7.0);
  EXPECT_EQ(summaries.at({2, "battery.percent"}).total, 80.0);
  EXPECT_EQ(summaries.at({-1, "cpu"}).count, 1) << "a time before the epoch rounds down";
}

TEST(MinuteAggregates, NegativeValuesKeepTheirLowAndHigh) {
  MinuteAggregates minutes;
  minutes.add(0.0, JsonObject{{"t", Json(-3.0)}});
  minutes.add(1.0, JsonObject{{"t", Json(-5.0)}});
  const MinuteSummary& figures = minutes.summaries().at({0, "t"});
  EXPECT_EQ(figures.low, -5.0);
  // A high that started from zero instead of the first value would wrongly stay at 0 here.
  EXPECT_EQ(figures.high, -3.0);
  EXPECT_EQ(figures.total, -8.0);
}

}  // namespace
}  // namespace zarvo
