/*
 * Writes readings and inference results to a store, asks it for the CSV of a window and compares
 * the text, whole except in the test of the size limit. The window's length decides between a row
 * per reading and a row per minute, and the form decides whether results show at all, so the tests
 * vary both over small sets of data whose means can be worked out by hand.
 */
#include "store/history_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "store/csv_text.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::kDay;
using testing::kHour;
using testing::kNow;  // 2026-12-16T20:55:25Z
using testing::open_store;
using testing::written_on_flush;

class HistoryCsvTest : public testing::StoreTest {
 protected:
  void SetUp() override { m_store = open_store(m_path, written_on_flush()); }

  void reading(double time, JsonObject members) { m_store->add_reading(time, members); }
  void result(double time, JsonObject answer) { m_store->add_inference(time, Json(answer)); }
  std::string last(int64_t seconds, CsvForm form, double now) {
    return m_store->csv({.seconds = seconds}, form, now);
  }
  // The now passed is a day after kNow, so that even the window reaching four hours past the
  // readings ends before it.
  std::string between(int64_t from, int64_t to, CsvForm form) {
    return m_store->csv({.seconds = to - from, .end = to}, form, kNow + kDay);
  }

  std::unique_ptr<HistoryStore> m_store;
};

TEST_F(HistoryCsvTest, PlainHasAColumnPerMemberInFirstSeenOrderAndQuotesWhatNeedsIt) {
  reading(kNow, {{"cpu_percent", Json(1.5)}, {"serial_error", Json("port, \"gone\"\nagain")}});
  // The day's download averages the two readings: (1.5 + 2) / 2 = 1.75. The text member has no
  // figures and so no column there, and 80 becomes 80.0 because a mean is a double.
  reading(kNow + 1,
          {{"cpu_percent", Json(2)}, {"battery", Json(JsonObject{{"percent", Json(80)}})}});
  // Must leave no trace below: the plain form does not read the results.
  result(kNow + 1, {{"label", Json("anomaly")}, {"score", Json(0.9)}});

  EXPECT_EQ(last(60, CsvForm::plain, kNow + 1),
            "time,cpu_percent,serial_error,battery.percent\r\n"
            "2026-12-16T20:55:25Z,1.5,\"port, \"\"gone\"\"\nagain\",\r\n"
            "2026-12-16T20:55:26Z,2,,80\r\n");
  // Beyond three hours, the means of each minute's numbers.
  EXPECT_EQ(last(kDay, CsvForm::plain, kNow + 1),
            "time,cpu_percent,battery.percent\r\n"
            "2026-12-16T20:55:00Z,1.75,80.0\r\n");
}

// A result goes in the row of the reading before it (its step runs to the
// next reading, the last one's to the window's end); one before every
// reading gets a row of its own. Several in one step: the most urgent
// verdict, their count, the mean of each number.
TEST_F(HistoryCsvTest, SheetPutsEachResultInTheRowOfItsStep) {
  // The sheet form puts an apostrophe before the text that starts like a formula, while the number
  // -2 below stays as it is.
  reading(kNow, {{"cpu_percent", Json(1.5)}, {"note", Json("=1+2")}});
  reading(kNow + 4, {{"cpu_percent", Json(-2)}});
  reading(kNow + 8, {{"cpu_percent", Json(3)}});
  result(kNow - 2, {{"label", Json("ok")}, {"score", Json(0.1)}});
  result(kNow + 1, {{"label", Json("anomaly")}, {"score", Json(0.9)}});
  // This and the next result share the step from kNow + 4 to kNow + 8. Error outranks Normal, and
  // the score stays 0.2, not 0.1, since the mean counts only the results that have the number.
  result(kNow + 5, {{"error", Json("timeout")}});
  result(kNow + 6, {{"label", Json("ok")}, {"score", Json(0.2)}, {"count", Json(7)}});
  // Half a second before the window's end, so it still belongs to the last reading.
  result(kNow + 9.5, {{"ok", Json(true)}, {"score", Json(0.3)}});

  EXPECT_EQ(last(60, CsvForm::sheet, kNow + 10),
            "time (UTC),cpu_percent,note,verdict,results,answer.score,answer.count\r\n"
            "2026-12-16 20:55:23,,,Normal,1,0.1,\r\n"
            "2026-12-16 20:55:25,1.5,'=1+2,Needs attention,1,0.9,\r\n"
            "2026-12-16 20:55:29,-2,,Error,2,0.2,7.0\r\n"
            "2026-12-16 20:55:33,3,,Normal,1,0.3,\r\n");
}

TEST_F(HistoryCsvTest, SheetMinutesHaveTheLowestAndHighestBesideTheMeanAndTheirResults) {
  const double minute = 1797454200.0;  // 20:50:00
  reading(minute + 5, {{"a", Json(1)}, {"b", Json(10)}});
  reading(minute + 35, {{"a", Json(3)}, {"b", Json(-2)}});
  // Falls in 20:52 and lacks b, whose three cells stay empty in that row.
  reading(minute + 130, {{"a", Json(5)}});
  result(minute + 40, {{"status", Json("warning")}, {"score", Json(0.5)}});
  // Shares 20:50 with the warning: the more urgent verdict stands, and the score is (0.5 + 0.1) /
  // 2 = 0.3.
  result(minute + 50, {{"label", Json("normal")}, {"score", Json(0.1)}});
  result(minute + 80, {{"score", Json(0.7)}});  // 20:51, a minute without readings

  EXPECT_EQ(last(kDay, CsvForm::sheet, kNow),
            "time (UTC),a,a min,a max,b,b min,b max,verdict,results,answer.score\r\n"
            "2026-12-16 20:50:00,2.0,1.0,3.0,4.0,-2.0,10.0,Needs attention,2,0.3\r\n"
            "2026-12-16 20:51:00,,,,,,,Other answer,1,0.7\r\n"
            "2026-12-16 20:52:00,5.0,5.0,5.0,,,,,,\r\n");
}

// from included, to not: for the readings and the results alike; a window
// ends at `to`, not now, and its length picks raw readings or minutes.
TEST_F(HistoryCsvTest, AWindowIsItsSecondsFromFromToTo) {
  const auto start = static_cast<int64_t>(kNow);
  for (int64_t second = 0; second < 10; ++second) {
    reading(static_cast<double>(start + second), {{"v", Json(second)}});
  }
  result(static_cast<double>(start + 2), {{"label", Json("ok")}});
  // Exactly at the end of the first two windows, so its alarm must not show in them.
  result(static_cast<double>(start + 5), {{"label", Json("alarm")}});

  EXPECT_EQ(between(start + 2, start + 5, CsvForm::sheet),
            "time (UTC),v,verdict,results\r\n"
            "2026-12-16 20:55:27,2,Normal,1\r\n"
            "2026-12-16 20:55:28,3,,\r\n"
            "2026-12-16 20:55:29,4,,\r\n");
  EXPECT_EQ(between(start + 2, start + 5, CsvForm::plain),
            "time,v\r\n"
            "2026-12-16T20:55:27Z,2\r\n"
            "2026-12-16T20:55:28Z,3\r\n"
            "2026-12-16T20:55:29Z,4\r\n");
  // The window starts at the tenth reading, yet the mean is that of 0 to 9: a minute's figures are
  // stored as one and cannot be split.
  EXPECT_EQ(between(start + 9, start + 9 + 4 * kHour, CsvForm::plain),
            "time,v\r\n"
            "2026-12-16T20:55:00Z,4.5\r\n")
      << "more than three hours: the minutes the window touches";
  // Ends at the first reading, which is therefore left out; without rows there are no member or
  // verdict columns either.
  EXPECT_EQ(between(start - kHour, start, CsvForm::sheet), "time (UTC)\r\n");
}

TEST_F(HistoryCsvTest, ACsvOfWideReadingsStopsAtItsLimitInEitherForm) {
  const JsonObject wide{{"line", Json(std::string(60 * 1024, 'w'))}};
  // Twenty readings more than the limit could hold by this member alone. At one a second they all
  // lie within the hour asked for below, which is short enough to give raw rows.
  const int count = static_cast<int>(CsvTable::kTextLimit / (60 * 1024)) + 20;
  for (int i = 0; i < count; ++i) {
    m_store->add_reading(kNow - count + i, wide);
    result(kNow - count + i, {{"score", Json(i)}});
  }
  for (const CsvForm form : {CsvForm::plain, CsvForm::sheet}) {
    const std::string csv = last(kHour, form, kNow);
    // The allowance is for the closing line, which comes on top of the rows.
    EXPECT_LE(csv.size(), CsvTable::kTextLimit + 100);
    // Searching from size - 3 passes over the line end that closes the text, at size - 2, and
    // finds the one before the last line.
    const size_t last_line = csv.rfind("\r\n", csv.size() - 3);
    // Has to stop the test here, as npos + 2 would wrap round to 1 in the substr below.
    ASSERT_NE(last_line, std::string::npos);
    EXPECT_EQ(csv.substr(last_line + 2, 16), "# cut at 16 MiB:") << csv.substr(last_line);
  }
}

}  // namespace
}  // namespace zarvo
