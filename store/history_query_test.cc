/*
 * Checks the range answers against real history files: which points a range gives, how a bucket
 * sums up its minutes, and how the step grows when the text would pass the byte limit. A test
 * fills a store through add_reading and add_inference, then parses the answer's text and compares
 * its members. The HistoryQueryTest cases open stores for themselves, while the day cases at the
 * end share one large store that they only read. Where a test looks into the file with its own
 * connection, it closes the store first.
 */
#include "store/history_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "store/csv_text.h"
#include "store/minute_aggregates.h"
#include "store/sqlite_database.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::answer;
using testing::kDay;
using testing::kHour;
using testing::kNow;
using testing::member_list;
using testing::open_store;
using testing::written_on_flush;

class HistoryQueryTest : public testing::StoreTest {};

// Buckets are aligned to multiples of their size, so a range can touch one more than its length
// suggests. Minutes 1..2000 in twos touch buckets 0..1000, which is 1001 of them; in threes they
// touch 0..666, which is 667.
TEST(BucketSize, TheSmallestWholeMinutesThatGiveAtMostAThousandPoints) {
  // The cases sit on both sides of each turn. Minutes 0..29999 give exactly 1000 half-hour
  // buckets; one minute more would give 1001, so the size becomes 60. At 0..60000 whole hours
  // would give 1001 as well, and the size becomes 120.
  const struct {
    int64_t first_minute;
    int64_t last_minute;
    int64_t bucket;
  } cases[] = {
      {0, 999, 1},  {5, 1004, 1},
      {0, 1000, 2}, {1, 2000, 3},  // two-minute buckets would straddle 1001 of them
      {0, 1440, 2},  {0, 29999, 30},
      // Beyond half an hour, whole hours.
      {0, 30000, 60}, {29957575 - 43200, 29957575, 60}, {0, 60 * 1000, 120},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_minutes_for(c.first_minute, c.last_minute), c.bucket)
        << c.first_minute << ".." << c.last_minute;
  }
}

// The mean is taken over the readings that have the member, not over the minutes of the bucket:
// "a" is (1 + 4 + 2.5) / 3 = 2.5, while "b" is missing from the third reading and is (10 - 2) / 2
// = 4.
TEST_F(HistoryQueryTest, ABucketHoldsTheLowestMeanAndHighestOfItsMinutes) {
  auto store = open_store(m_path, written_on_flush());
  const int64_t bucket = bucket_minutes_for(minute_of(kNow - 30 * kDay), minute_of(kNow));
  // The readings below lie in three minutes in a row from the bucket's start, so a smaller bucket
  // could not hold them all.
  ASSERT_GE(bucket, 3);
  // Rounded down to a multiple of the bucket size, as the answer aligns its buckets; otherwise the
  // three minutes could fall into two of them.
  const int64_t start_minute = minute_of(kNow - kDay) / bucket * bucket;
  const double start = static_cast<double>(start_minute * 60);
  // Three minutes of one bucket, written in two batches.
  store->add_reading(start + 5, JsonObject{{"a", Json(1)}, {"b", Json(10)}, {"note", Json("x")}});
  store->add_reading(start + 65, JsonObject{{"a", Json(4)}, {"b", Json(-2)}});
  // Splits the bucket over two writes, so its figures have to be joined from rows that were not
  // written together.
  store->flush();
  store->add_reading(start + 125, JsonObject{{"a", Json(2.5)}});
  // This is the first second of the next bucket. Its 100 must not show in the first bucket's mean
  // or highest value, which proves that a bucket ends before its successor's start.
  store->add_reading(start + static_cast<double>(bucket * 60), JsonObject{{"a", Json(100)}});

  const JsonObject month = answer(*store, 30 * kDay, kNow);
  EXPECT_EQ(*month.find("step"), Json(bucket * 60));
  EXPECT_EQ(member_list(month, "timestamps"),
            (JsonArray{Json(start), Json(start + static_cast<double>(bucket * 60))}));
  // "note" is text and has no mean, so it is missing from all three lists.
  EXPECT_EQ(member_list(month, "readings")[0],
            Json(JsonObject{{"a", Json(2.5)}, {"b", Json(4.0)}}));
  EXPECT_EQ(member_list(month, "readings_min")[0],
            Json(JsonObject{{"a", Json(1.0)}, {"b", Json(-2.0)}}));
  EXPECT_EQ(member_list(month, "readings_max")[0],
            Json(JsonObject{{"a", Json(4.0)}, {"b", Json(10.0)}}));
}

// The comparisons are exact on purpose: a mean that strays from the readings by one rounding step
// would lie above the highest or below the lowest value of its own bucket.
TEST_F(HistoryQueryTest, AMeanOfEqualValuesIsThatValue) {
  // Sums of equal values round: 89.9 three times over, divided by three,
  // lands above 89.9.
  int file = 0;
  for (const double value : {89.9, 0.1, -0.7, 1e-300}) {
    // A file for each value, so that the first bucket holds nothing but that value.
    auto store = open_store(m_dir.path() / std::to_string(++file), written_on_flush());
    const double start = static_cast<double>(minute_of(kNow - kDay) * 60);
    for (int second = 0; second < 40; ++second) {
      store->add_reading(start + second, JsonObject{{"v", Json(value)}});
    }
    const JsonObject month = answer(*store, 30 * kDay, kNow);
    ASSERT_FALSE(member_list(month, "readings").empty());
    EXPECT_EQ(member_list(month, "readings")[0], Json(JsonObject{{"v", Json(value)}})) << value;
    // The comma before and the line end after make this match a whole last field; a value with
    // further digits, such as 89.90000000000001, would not be found.
    const std::string minute_row = "," + to_json_text(Json(value)) + "\r\n";
    // An hour more than a day, because the readings start at the whole minute at or before kNow -
    // kDay and could begin just outside a range of one day.
    EXPECT_NE(store->csv({.seconds = kDay + kHour}, CsvForm::plain, kNow).find(minute_row),
              std::string::npos)
        << value;
  }
}

// The numbers of two answers' bucket lists, member by member, within
// rounding: sums of hours and sums of minutes add in another order.
void expect_near_buckets(const JsonObject& got, const JsonObject& want, size_t buckets) {
  // Only the first `buckets` entries are compared, so a caller can leave out a newest bucket that
  // has changed since. A failed ASSERT here ends this helper but not the test that called it.
  for (const char* list : {"readings", "readings_min", "readings_max"}) {
    ASSERT_GE(member_list(got, list).size(), buckets) << list;
    ASSERT_GE(member_list(want, list).size(), buckets) << list;
    for (size_t i = 0; i < buckets; ++i) {
      const JsonObject& a = member_list(got, list)[i].as_object();
      const JsonObject& b = member_list(want, list)[i].as_object();
      // Equal sizes, together with each name of `want` being found in `got`, mean that both have
      // the same members.
      ASSERT_EQ(a.size(), b.size()) << list << " " << i;
      for (const auto& [name, value] : b) {
        ASSERT_NE(a.find(name), nullptr) << name;
        EXPECT_NEAR(a.find(name)->number_as_real(), value.number_as_real(), 1e-9) << list << " " << i;
      }
    }
  }
}

// Runs the same range three times: with hour rows, with these deleted so that the minutes must
// serve, and after later writes have filled the hours again. The middle answer is the measure for
// the other two.
TEST_F(HistoryQueryTest, LongRangesFromWholeHoursAnswerAsTheirMinutesDo) {
  auto store = open_store(m_path, written_on_flush());
  // A reading every 30 seconds from five days to one hour ago. The uneven values differ from
  // minute to minute, so an hour lost or counted twice would move a mean.
  for (int64_t age = 5 * kDay; age >= kHour; age -= 30) {
    store->add_reading(kNow - static_cast<double>(age),
                       JsonObject{{"a", Json(static_cast<double>(age % 97) / 7)},
                                  {"b", Json(static_cast<double>(age % 13) * 1.1)}});
  }
  store->flush();
  const JsonObject by_hours = answer(*store, 30 * kDay, kNow);
  EXPECT_EQ(*by_hours.find("step"), Json(3600));
  store.reset();
  {
    // As a file of the build before: minutes, no hours.
    SqliteDatabase database(m_path.string());
    // Shows that the first answer had hour rows to draw on; without them the test would compare
    // minutes with minutes.
    EXPECT_GT(database.integer_of("SELECT count(*) FROM hours"), 100);
    // The facts about the hours go with the rows, since a file that still claimed to hold them
    // would be read as having empty hours.
    database.execute("DELETE FROM hours; DELETE FROM facts WHERE name LIKE 'hours%'");
  }
  store = open_store(m_path, written_on_flush());
  const JsonObject by_minutes = answer(*store, 30 * kDay, kNow);
  const size_t buckets = member_list(by_minutes, "timestamps").size();
  // The readings span 119 hours, so the lower bound of 118 leaves room for how they fall on the
  // hour marks.
  EXPECT_GE(buckets, 5u * 24 - 2);
  EXPECT_EQ(member_list(by_hours, "timestamps"), member_list(by_minutes, "timestamps"));
  expect_near_buckets(by_hours, by_minutes, buckets);

  // The hours filled again from the minutes, a few days with each write.
  for (int write = 0; write < 3; ++write) {
    // These lie 3550 seconds or a little more after the last reading above, which can still be the
    // same hour bucket. That is why the comparison below leaves the newest bucket out.
    store->add_reading(kNow - 50 + write, JsonObject{{"a", Json(1)}});
    store->flush();
  }
  const JsonObject filled = answer(*store, 30 * kDay, kNow);
  expect_near_buckets(filled, by_minutes, buckets - 1);
  store.reset();
  SqliteDatabase database(m_path.string());
  // No hour may lie wholly before the oldest minute. With a minimum of 125, hour 2 starts at 120
  // and is fine, while hour 1 starts at 60, below 125 - 59 = 66, and would be counted.
  EXPECT_EQ(database.integer_of("SELECT count(*) FROM hours WHERE hour * 60 < (SELECT min(minute) "
                                "FROM minutes) - 59"),
            0);
  // The filling has reached all the way back: the first hour is the one that holds the oldest
  // minute.
  EXPECT_EQ(database.integer_of("SELECT min(hour) FROM hours"),
            database.integer_of("SELECT min(minute) / 60 FROM minutes"));
}

TEST_F(HistoryQueryTest, ResultsAreTheNewestAndAllTimesAreListed) {
  auto store = open_store(m_path, written_on_flush());
  // 150 results, n = 0..149 at kNow - 150..kNow - 1. The newest 100 begin with n = 50 at kNow -
  // 100, while the list of times has a far higher bound and keeps all 150.
  constexpr int kInferences = kMostResults + 50;
  for (int i = 0; i < kInferences; ++i) {
    store->add_inference(kNow - kInferences + i, Json(JsonObject{{"n", Json(i)}}));
  }
  const JsonObject hour = answer(*store, kHour, kNow);
  EXPECT_EQ(member_list(hour, "inferences").size(), static_cast<size_t>(kInferences));
  const JsonArray& results = member_list(hour, "results");
  ASSERT_EQ(results.size(), kMostResults);
  EXPECT_EQ(results.front(), Json(JsonObject{{"time", Json(kNow - 100)},
                                             {"result", Json(JsonObject{{"n", Json(50)}})}}));
  EXPECT_EQ(*results.back().as_object().find("time"), Json(kNow - 1));
}

// A reading of `members` members of one value: a wide serial line gives
// one (65,534 empty fields, or 25,000 one-digit channels).
JsonObject wide_reading(int members, const Json& value) {
  JsonObject reading;
  for (int i = 0; i < members; ++i) {
    reading.set("ch" + std::to_string(i), value);
  }
  return reading;
}

JsonObject cpu(double percent) { return JsonObject{{"cpu_percent", Json(percent)}}; }

size_t omitted(const JsonObject& answer) {
  const Json* count = answer.find("omitted");
  // The answer leaves the member out when nothing was omitted, so its absence reads as 0.
  return count == nullptr ? 0 : static_cast<size_t>(count->as_integer());
}

// The two short ranges count readings, and both wide ones are omitted. The two long ranges count
// buckets: the one holding the 25,000 channels goes as a whole and takes cpu(2) with it, so a
// single omission remains and only cpu(1) is seen.
TEST_F(HistoryQueryTest, APointTooLargeAloneIsLeftOutAndTheAnswerSaysSo) {
  auto store = open_store(m_path, written_on_flush());
  store->add_reading(kNow - 2 * kHour, cpu(1));
  // Its reading and its minute's figures are each far over what one point may
  // weigh; the reading after it shares its minute.
  store->add_reading(kNow - 5, wide_reading(25000, Json(1)));
  store->add_reading(kNow - 3, cpu(2));
  store->add_reading(kNow - 2, wide_reading(65534, Json("")));

  const struct {
    int64_t range;
    JsonArray readings;
    size_t omitted;
  } cases[] = {
      {60, {Json(cpu(2))}, 2},
      {3 * kHour, {Json(cpu(1)), Json(cpu(2))}, 2},
      {kDay, {Json(JsonObject{{"cpu_percent", Json(1.0)}})}, 1},
      {30 * kDay, {Json(JsonObject{{"cpu_percent", Json(1.0)}})}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.range));
    const std::string text = store->query(c.range, kNow);
    EXPECT_LE(text.size(), kAnswerLimit);
    const JsonObject answer = parse_json(text).as_object();
    EXPECT_EQ(member_list(answer, "readings"), c.readings);
    EXPECT_EQ(member_list(answer, "timestamps").size(), c.readings.size());
    EXPECT_EQ(omitted(answer), c.omitted);
    // Leaving points out must not cost resolution: the step stays the one the range would have
    // without them.
    EXPECT_EQ(answer.find("step")->as_integer(),
              c.range <= kLongestRawRange.count()
                  ? 1
                  : 60 * bucket_minutes_for(minute_of(kNow - c.range), minute_of(kNow)));
  }
  // An answer without such points has no "omitted".
  EXPECT_FALSE(answer(*store, 1, kNow - 3).contains("omitted"));
}

TEST_F(HistoryQueryTest, LargePointsTakeALargerStepAndTheAnswerEnds) {
  auto store = open_store(m_path, written_on_flush());
  // Each reading about 50 KB, a reading every other second for ten minutes:
  // fifteen times the limit; each minute's figures about 190 KB, five times
  // the limit in a day's two-minute buckets.
  for (int i = 0; i < 600; i += 2) {
    store->add_reading(kNow - 600 + i, wide_reading(4000, Json(i)));
  }
  for (const int64_t range : {int64_t{600}, 3 * kHour, kDay}) {
    SCOPED_TRACE("range " + std::to_string(range));
    const std::string text = store->query(range, kNow);
    EXPECT_LE(text.size(), kAnswerLimit);
    EXPECT_GT(text.size(), kAnswerLimit / 4) << "no larger step than the limit needs";
    const JsonObject answer = parse_json(text).as_object();
    // Each point is below kLargestPoint by itself, so the limit has to be met by a larger step and
    // not by dropping points.
    EXPECT_FALSE(answer.contains("omitted"));
    EXPECT_GE(member_list(answer, "readings").size(), 2u);
    // The readings are two seconds apart, so a step of 2 would still take all 300 of them; only a
    // step above 2 thins them out.
    const int64_t plain_step =
        range <= kLongestRawRange.count()
            ? 2
            : 60 * bucket_minutes_for(minute_of(kNow - range), minute_of(kNow));
    EXPECT_GT(answer.find("step")->as_integer(), plain_step);
  }
}

// A day of readings of 40 members, each reading about a kilobyte of text:
// one a second for the last three hours, one a minute before them.
class HistoryQueryDayTest : public ::testing::Test {
 protected:
  static constexpr int kMembers = 40;

  // Built once for the suite, because it writes some 12,000 readings: 1260 at one a minute, then
  // 10,801 at one a second up to and including kNow.
  static void SetUpTestSuite() {
    s_dir = new testing::TempDir("zarvo-store-day-");
    s_store = open_store(s_dir->path() / "history.sqlite3", written_on_flush()).release();
    for (int64_t age = kDay; age >= 0; age -= age > 3 * kHour ? 60 : 1) {
      const double time = kNow - static_cast<double>(age);
      JsonObject reading;
      for (int i = 0; i < kMembers; ++i) {
        reading.set("temp_coretemp_" + std::to_string(i), Json((age % 97) + i * 0.25));
      }
      s_store->add_reading(time, reading);
      if (age % 300 == 0) {
        s_store->add_inference(time, Json(JsonObject{{"label", Json("normal")}}));
      }
    }
    s_store->flush();
  }

  static void TearDownTestSuite() {
    // The store goes before the directory that holds its file.
    delete s_store;
    delete s_dir;
  }

  static testing::TempDir* s_dir;
  static HistoryStore* s_store;
};

testing::TempDir* HistoryQueryDayTest::s_dir = nullptr;
HistoryStore* HistoryQueryDayTest::s_store = nullptr;

TEST_F(HistoryQueryDayTest, EveryRangeFitsItsBoundsAndReachesTheNewestReading) {
  // The ranges 0 and 40 days test the clamping to 1 s and to kLongestRange. 3 * kHour + 1 is the
  // first range answered with buckets, and its 181 or so minutes fit at the plain step of 60.
  const struct {
    int64_t range;
    int64_t step;   // 0: larger than the plain step, to fit the byte limit
    size_t points;  // 0: not checked
  } cases[] = {
      {0, 1, 1},
      {1, 1, 1},
      {60, 1, 60},
      {600, 1, 600},
      {kHour, 0, 0},
      {3 * kHour, 0, 0},
      {3 * kHour + 1, 60, 0},
      {12 * kHour, 0, 0},
      {kDay, 0, 0},
      {30 * kDay, 3600, 0},  // whole hours beyond buckets of half an hour
      {40 * kDay, 3600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.range));
    const std::string text = s_store->query(c.range, kNow);
    EXPECT_LE(text.size(), kAnswerLimit);
    const JsonObject answer = parse_json(text).as_object();
    const int64_t range = std::clamp<int64_t>(c.range, 1, kLongestRange.count());
    const int64_t step = answer.find("step")->as_integer();
    const JsonArray& times = member_list(answer, "timestamps");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(member_list(answer, "readings").size(), times.size());

    const bool buckets = range > kLongestRawRange.count();
    EXPECT_EQ(answer.contains("readings_min"), buckets);
    EXPECT_EQ(answer.contains("readings_max"), buckets);
    if (buckets) {
      EXPECT_EQ(member_list(answer, "readings_min").size(), times.size());
      EXPECT_EQ(member_list(answer, "readings_max").size(), times.size());
      EXPECT_LE(times.size(), kMostPoints);
      EXPECT_EQ(step % 60, 0);
    }
    if (c.step != 0) {
      EXPECT_EQ(step, c.step);
    } else {
      EXPECT_GT(step,
                buckets ? 60 * bucket_minutes_for(minute_of(kNow - range), minute_of(kNow)) : 1);
      // A lower bound as well, so that a step much coarser than needed fails too.
      EXPECT_GT(text.size(), kAnswerLimit / 2) << "no larger step than the limit needs";
    }
    if (c.points != 0) {
      EXPECT_EQ(times.size(), c.points);
    }
    if (!buckets) {
      // In these ranges there is a reading every second, so no step may come up empty: with a step
      // of 4 over an hour, at least 899 points are due.
      EXPECT_GE(static_cast<int64_t>(times.size()), range / step - 1) << "a point every step";
    }
    for (size_t i = 1; i < times.size(); ++i) {
      ASSERT_LT(times[i - 1].as_real(), times[i].as_real()) << "point " << i;
    }
    // A bucket is stamped with its start, which can lie up to a step before the range.
    EXPECT_GE(times.front().as_real(), kNow - static_cast<double>(range + step));
    EXPECT_LE(times.back().as_real(), kNow);
    EXPECT_GT(times.back().as_real(), kNow - static_cast<double>(step + 60));
  }
}

// The fixture stores 289 results, at ages 0, 300, .. 86400. The oldest lies exactly on the
// excluded start of the day, which leaves 288; the last minute holds only the one at kNow.
TEST_F(HistoryQueryDayTest, InferenceTimesAndResultsFollowTheRange) {
  const JsonObject day = answer(*s_store, kDay, kNow);
  EXPECT_EQ(member_list(day, "inferences").size(), 288u)
      << "one every five minutes, the start left out";
  EXPECT_EQ(member_list(day, "results").size(), kMostResults);
  const JsonObject minute = answer(*s_store, 60, kNow);
  EXPECT_EQ(member_list(minute, "inferences"), JsonArray{Json(kNow)});
}

}  // namespace
}  // namespace zarvo
