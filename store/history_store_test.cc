#include "store/history_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <filesystem>
#include <string>

#include "common/testing/log_capture.h"
#include "store/sqlite_database.h"
#include "store/store_testing.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zarvo {
namespace {

using testing::answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kDay;
using testing::kHour;
using testing::kNow;
using testing::LogCapture;
using testing::member_list;
using testing::open_store;
using ::testing::StartsWith;
using testing::FakeClock;
using testing::written_on_flush;

JsonObject cpu(double percent) { return JsonObject{{"cpu_percent", Json(percent)}}; }

uint64_t file_and_log_size(const std::filesystem::path& path) {
  std::error_code ignored;
  const uint64_t log = std::filesystem::file_size(path.string() + "-wal", ignored);
  return std::filesystem::file_size(path) + (log == static_cast<uint64_t>(-1) ? 0 : log);
}

class HistoryStoreTest : public testing::StoreTest {};

TEST_F(HistoryStoreTest, ReadingsAndResultsSurviveClosingAndReopening) {
  {
    auto store = open_store(m_path, written_on_flush());
    store->add_reading(kNow - 2, JsonObject{{"cpu_percent", Json(12.5)}, {"ch0_raw", Json("x")}});
    store->add_inference(kNow - 1.5, Json(JsonObject{{"label", Json("ok")}}));
    store->add_reading(kNow - 1, cpu(13));
    store->add_inference(kNow - 0.5, Json(JsonObject{{"error", Json("timed out")}}));
  }  // written on the way out, never flushed by the test
  auto store = open_store(m_path, written_on_flush());

  EXPECT_EQ(Json(answer(*store, 60, kNow)), parse_json(R"({
      "timestamps": [1797454523.0, 1797454524.0],
      "readings": [{"cpu_percent": 12.5, "ch0_raw": "x"}, {"cpu_percent": 13.0}],
      "inferences": [1797454523.5, 1797454524.5],
      "results": [{"time": 1797454523.5, "result": {"label": "ok"}},
                  {"time": 1797454524.5, "result": {"error": "timed out"}}],
      "lane": {"bucket": 0, "times": [1797454523.5, 1797454524.5], "verdicts": "ne",
               "numbers": {}},
      "step": 1})"));
  const std::vector<StoredInference> last = store->recent_results(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].time, kNow - 0.5);
  EXPECT_EQ(last[0].result, Json(JsonObject{{"error", Json("timed out")}}));
  EXPECT_EQ(store->recent_results(10).size(), 2u);
}

TEST_F(HistoryStoreTest, GivesTheReadingsOfARangeOfSecondsOldestFirstUpToALimit) {
  auto store = open_store(m_path, written_on_flush());
  for (int i = 5; i >= 1; --i) {
    store->add_reading(kNow - i + 0.25, cpu(i));
  }
  // Queued, not yet written: a read writes them first.
  const auto seconds = [](const std::vector<StoredReading>& readings) {
    std::vector<double> times;
    for (const StoredReading& stored : readings) {
      times.push_back(stored.time - kNow);
    }
    return times;
  };
  const auto now = static_cast<int64_t>(kNow);
  const auto readings = [&](int64_t from, int64_t to, size_t most) {
    std::optional<StoredPoints> points = store->points(from, to, most);
    EXPECT_TRUE(points && points->minutes.empty());
    return points ? points->readings : std::vector<StoredReading>{};
  };
  EXPECT_THAT(seconds(readings(now - 4, now - 1, 100)), ElementsAre(-3.75, -2.75, -1.75));
  EXPECT_THAT(seconds(readings(now - 10, now, 2)), ElementsAre(-4.75, -3.75));
  EXPECT_THAT(seconds(readings(now, now + 10, 100)), ElementsAre());
  const std::vector<StoredReading> one = readings(now - 1, now, 100);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Json(one[0].reading), Json(cpu(1)));
}

TEST_F(HistoryStoreTest, BeyondTheStoredReadingsARangeGivesTheMeansOfItsMinutesFirst) {
  // A reading every 20 s for two days: the first day's readings are gone at
  // the write, their minutes stay.
  auto store = open_store(m_path, written_on_flush());
  const auto now = static_cast<int64_t>(kNow);
  const int64_t start = (now - 2 * kDay) / 60 * 60;
  for (int64_t second = start; second < now; second += 20) {
    store->add_reading(static_cast<double>(second), cpu(static_cast<double>(second % 60)));
  }
  store->flush();
  const int64_t oldest_reading = (now - kDay + 19) / 20 * 20;
  const auto minutes_of = [](const StoredPoints& points) {
    std::vector<int64_t> minutes;
    for (const StoredMinute& minute : points.minutes) {
      EXPECT_EQ(Json(minute.means), Json(cpu(20))) << minute.minute;  // (0 + 20 + 40) / 3
      minutes.push_back(minute.minute);
    }
    return minutes;
  };
  // From 90 s after a minute's start: the minutes that start in the range, up to the readings.
  const int64_t from = oldest_reading - 3 * 60 - 30;
  std::optional<StoredPoints> points = store->points(from, now, 6);
  ASSERT_TRUE(points.has_value());
  const int64_t first_minute = from / 60 + 1;
  EXPECT_THAT(minutes_of(*points), ElementsAre(first_minute, first_minute + 1, first_minute + 2));
  ASSERT_EQ(points->readings.size(), 3u);
  EXPECT_EQ(points->readings[0].time, static_cast<double>(oldest_reading));
  EXPECT_EQ(points->readings[2].time, static_cast<double>(oldest_reading + 40));
  // A limit that the minutes reach alone leaves the readings for the next call.
  points = store->points(from, now, 2);
  ASSERT_TRUE(points.has_value());
  EXPECT_THAT(minutes_of(*points), ElementsAre(first_minute, first_minute + 1));
  EXPECT_TRUE(points->readings.empty());
  // Within the stored readings, the readings alone.
  points = store->points(oldest_reading, now, 2);
  ASSERT_TRUE(points.has_value());
  EXPECT_TRUE(points->minutes.empty());
  EXPECT_EQ(points->readings.size(), 2u);
}

TEST_F(HistoryStoreTest, KeepsTheFirstReadingOfEachSecond) {
  std::shared_ptr<FakeClock> clock;
  {
    auto store = open_store(m_path, written_on_flush(&clock));
    store->add_reading(kNow + 0.2, cpu(1));
    store->add_reading(kNow + 0.7, cpu(50));  // same second, left out of the queue
    store->add_reading(kNow + 1.0, cpu(3));
    clock->pass(1.5);
  }
  auto store = open_store(m_path, written_on_flush(&clock));
  clock->pass(0.4);
  // A restart within a stored second: the file keeps the first one.
  store->add_reading(kNow + 1.9, cpu(90));

  EXPECT_EQ(member_list(answer(*store, 60, kNow + 2), "readings"),
            (JsonArray{Json(cpu(1)), Json(cpu(3))}));
  // Nor do the left-out readings count in their minute's figures.
  const JsonObject minutes = answer(*store, 4 * kHour, kNow + 2);
  EXPECT_EQ(member_list(minutes, "readings"), JsonArray{Json(cpu(2))});
  EXPECT_EQ(member_list(minutes, "readings_max"), JsonArray{Json(cpu(3))});
}

// The minutes get their figures ten at a time, not with every batch: a new file
// whose first run ended before its minutes were written, then a run an hour
// later that writes its own as it goes. The first run's minutes are written too,
// each once, and answers hold every minute of both meanwhile.
TEST_F(HistoryStoreTest, TheMinutesOfARunLeftOpenAreWrittenByTheNextRun) {
  std::shared_ptr<FakeClock> clock;
  const double start = static_cast<double>(minute_of(kNow - 2 * kHour) * 60);
  const auto run = [&](double from, int minutes, double value) {
    clock->wall = clock->elapsed = from;
    auto store = open_store(m_path, written_on_flush(&clock));
    for (int second = 0; second < minutes * 60; second += 10) {
      clock->pass(10);
      store->add_reading(clock->wall, cpu(value));
      store->flush();
    }
    return store;
  };
  clock = std::make_shared<FakeClock>(start);
  run(start, 5, 10).reset();
  auto store = run(start + kHour, 30, 20);
  const JsonObject minutes = answer(*store, 4 * kHour, clock->wall);
  const JsonArray& means = member_list(minutes, "readings");
  // Each run touches one minute more than it lasts (its last reading opens
  // one).
  ASSERT_EQ(means.size(), 6u + 31u) << "a point per minute of both runs";
  EXPECT_EQ(means.front(), Json(cpu(10)));
  EXPECT_EQ(means.back(), Json(cpu(20)));
  store.reset();

  SqliteDatabase database(m_path.string());
  SqliteStatement counts(database, "SELECT minute, count FROM minutes ORDER BY minute");
  std::vector<int64_t> first_run;
  int64_t second_run = 0;
  while (counts.step()) {
    if (counts.integer(0) < minute_of(start + kHour)) {
      first_run.push_back(counts.integer(1));
    } else {
      ++second_run;
    }
  }
  // A reading every 10 s from 10 s into the first minute to the start of
  // the sixth.
  EXPECT_THAT(first_run, ElementsAre(5, 6, 6, 6, 6, 1)) << "each written once";
  EXPECT_GE(second_run, 30 - 10) << "at most ten minutes left open";
}

TEST_F(HistoryStoreTest, AMinuteIsCountedOnceAcrossRestartsWhateverTheMinutesAfterItHold) {
  std::shared_ptr<FakeClock> clock;
  const double start = static_cast<double>(minute_of(kNow - kHour) * 60);
  // Each run: a minute of numbers, then minutes of text only, then numbers
  // again; each closes the minutes of the run before.
  for (int run = 0; run < 3; ++run) {
    auto store = open_store(m_path, written_on_flush(&clock));
    const double from = start + run * 300;
    for (int second = 0; second < 180; second += 10) {
      store->add_reading(from + second, second < 60 ? cpu(run + 1)
                                                    : JsonObject{{"note", Json("text")}});
    }
    store->add_reading(from + 200, cpu(9));
    store->flush();
  }
  auto store = open_store(m_path, written_on_flush(&clock));
  store.reset();
  SqliteDatabase database(m_path.string());
  SqliteStatement counts(database, "SELECT minute, count FROM minutes ORDER BY minute");
  std::vector<std::pair<int64_t, int64_t>> found;
  while (counts.step()) {
    found.emplace_back(counts.integer(0), counts.integer(1));
  }
  const int64_t first = minute_of(start);
  EXPECT_EQ(found, (std::vector<std::pair<int64_t, int64_t>>{
                       {first, 6}, {first + 3, 1}, {first + 5, 6}, {first + 8, 1},
                       {first + 10, 6}}))
      << "the newest minute is still open";
}

// Raw readings go after a day, minutes, inferences and flagged spells after
// history_days, counted back from the clock's now.
TEST_F(HistoryStoreTest, AgesRowsOutByTheirAge) {
  const struct {
    int history_days;
    bool week_old_kept;
  } cases[] = {{30, true}, {5, false}};
  for (const auto& c : cases) {
    const std::filesystem::path path = m_path.string() + std::to_string(c.history_days);
    HistoryStoreOptions options = written_on_flush();
    options.history_days = c.history_days;
    auto store = open_store(path, options);
    for (const double age : {31.0 * kDay, 7.0 * kDay, 2.0 * kHour, 0.0}) {
      store->add_reading(kNow - age, cpu(age / kHour));
      store->add_inference(kNow - age, Json(JsonObject{{"age", Json(age)}}));
      store->add_flagged(kNow - age, JsonObject{{"time", Json(kNow - age)}, {"age", Json(age)}});
    }
    store->flush();

    const JsonObject raw = answer(*store, 3 * kHour, kNow);
    EXPECT_EQ(member_list(raw, "timestamps"), (JsonArray{Json(kNow - 2 * kHour), Json(kNow)}))
        << "raw readings, history_days " << c.history_days;
    EXPECT_TRUE(member_list(answer(*store, 3 * kHour, kNow - 7 * kDay + 1), "readings").empty())
        << "a week-old raw reading, history_days " << c.history_days;

    // Thirty days back from a little over a day ago: the rows 31 and 7 days old.
    const JsonObject month = answer(*store, 30 * kDay, kNow - kDay - 100);
    const JsonArray week_old_only = c.week_old_kept ? JsonArray{Json(cpu(7 * 24))} : JsonArray{};
    EXPECT_EQ(member_list(month, "readings"), week_old_only) << "history_days " << c.history_days;
    const JsonArray week_old_time =
        c.week_old_kept ? JsonArray{Json(kNow - 7 * kDay)} : JsonArray{};
    EXPECT_EQ(member_list(month, "inferences"), week_old_time) << "history_days " << c.history_days;
    // The flagged spells as the results.
    const JsonObject spells =
        parse_json(store->anomalies(30 * kDay, kNow - kDay - 100, {})).as_object();
    const JsonArray week_old_spell =
        c.week_old_kept ? JsonArray{Json(JsonObject{{"time", Json(kNow - 7 * kDay)},
                                                    {"age", Json(7.0 * kDay)}})}
                        : JsonArray{};
    EXPECT_EQ(member_list(spells, "flagged"), week_old_spell) << "history_days " << c.history_days;
  }
}

// Aged rows go in hourly rounds: a reading and a result are there for their
// day (history_days 1) and gone within the hour after it, with the file and
// its log within the bound all along.
TEST_F(HistoryStoreTest, AgedRowsGoWithinTheHourAfterTheirRetention) {
  std::shared_ptr<FakeClock> clock;
  HistoryStoreOptions options = written_on_flush(&clock);
  options.history_days = 1;
  options.size_limit = 512 * 1024;
  auto store = open_store(m_path, options);
  const double first = clock->wall;
  const auto first_second = static_cast<int64_t>(first);
  const std::string filler(400, 'x');
  constexpr double kStep = 300;
  for (double age = 0; age <= kDay + 2 * kHour; age += kStep) {
    clock->wall = clock->elapsed = first + age;
    store->add_reading(clock->wall, JsonObject{{"age", Json(age)}, {"filler", Json(filler)}});
    store->add_inference(clock->wall, Json(JsonObject{{"age", Json(age)}}));
    store->flush();
    ASSERT_LE(file_and_log_size(m_path), options.size_limit) << "at " << age / kHour << " h";
    const std::optional<StoredPoints> first_point =
        store->points(first_second, first_second + 1, 1);
    ASSERT_TRUE(first_point);
    const bool reading_kept = !first_point->readings.empty();
    const bool result_kept = store->recent_results(1000).front().time == first;
    if (age < kDay) {
      EXPECT_TRUE(reading_kept && result_kept) << "at " << age / kHour << " h";
    } else if (age > kDay + kHour + kStep) {
      EXPECT_FALSE(reading_kept || result_kept) << "at " << age / kHour << " h";
    }
  }
}

// A day of readings, then the clock set a day forward and, later, two hours
// back: nothing that is not old goes, and the rows stay in the order they
// came, on a time line that the jumps did not move.
TEST_F(HistoryStoreTest, AClockSetForwardOrBackAgesNothingAndKeepsTheOrder) {
  LogCapture log("[%l] %v");
  std::shared_ptr<FakeClock> clock;
  auto store = open_store(m_path, written_on_flush(&clock));
  int n = 0;
  const auto take = [&](int readings) {
    for (int i = 0; i < readings; ++i) {
      clock->pass(60);
      store->add_reading(clock->wall, cpu(n));
      store->add_inference(clock->wall, Json(JsonObject{{"n", Json(n)}}));
      ++n;
    }
    store->flush();
  };
  take(30);
  clock->wall += kDay;
  take(30);
  clock->wall -= 2 * kHour;
  take(30);

  // 90 readings a minute apart, the last one now.
  const JsonObject hours = answer(*store, 3 * kHour, clock->wall);
  const JsonArray& readings = member_list(hours, "readings");
  ASSERT_EQ(readings.size(), 90u);
  for (int i = 0; i < 90; ++i) {
    EXPECT_EQ(readings[i], Json(cpu(i))) << i;
  }
  EXPECT_EQ(member_list(hours, "timestamps").back(), Json(kNow + 90 * 60));
  const std::vector<StoredInference> results = store->recent_results(90);
  ASSERT_EQ(results.size(), 90u);
  for (int i = 0; i < 90; ++i) {
    EXPECT_EQ(results[i].result, Json(JsonObject{{"n", Json(i)}})) << i;
  }
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("History: the clock was set forward by 86400 s"),
                                       HasSubstr("History: the clock was set back by 7200 s")));

  // The jumps outlive a restart: a day later by the wall clock is only a
  // few minutes later by the time line.
  store.reset();
  clock->pass(300);
  store = open_store(m_path, written_on_flush(&clock));
  store->add_reading(clock->wall, cpu(-1));
  store->flush();
  EXPECT_EQ(member_list(answer(*store, 3 * kHour, clock->wall), "readings").size(), 91u);
}

TEST_F(HistoryStoreTest, DropsTheOldestQueuedRowsWhenTheDiskLagsAndSaysSoOnce) {
  LogCapture log("[%l] %v");
  HistoryStoreOptions options = written_on_flush();
  // With room for three, readings 0 to 4 leave 2, 3 and 4 in the queue; after the flush, 5 to 9
  // leave 7, 8 and 9. Each round drops two.
  options.queue_limit = 3;
  auto store = open_store(m_path, options);
  for (int i = 0; i < 5; ++i) {
    store->add_reading(kNow + i, cpu(i));
  }
  EXPECT_EQ(store->dropped_count(), 2u);
  store->flush();
  for (int i = 5; i < 10; ++i) {
    store->add_reading(kNow + i, cpu(i));
  }
  store->flush();

  EXPECT_EQ(store->dropped_count(), 4u);
  EXPECT_EQ(member_list(answer(*store, 60, kNow + 10), "readings"),
            (JsonArray{Json(cpu(2)), Json(cpu(3)), Json(cpu(4)), Json(cpu(7)), Json(cpu(8)),
                       Json(cpu(9))}));
  // The line has the count as it stood at the first flush; the two rows dropped later raise
  // dropped_count but log nothing.
  EXPECT_THAT(log.lines(),
              ElementsAre("[warning] History: the disk did not keep up with the readings; "
                          "dropped 2 rows not yet written (the oldest go first while it lags)"));
}

TEST_F(HistoryStoreTest, StaysWithinItsSizeBoundWithItsLogKeepingTheNewestRows) {
  LogCapture log("[%l] %v");
  HistoryStoreOptions options = written_on_flush();
  options.size_limit = 512 * 1024;
  auto store = open_store(m_path, options);
  const std::string filler(2000, 'x');
  constexpr int kReadings = 2000;  // about 4 MB of readings
  for (int i = 0; i < kReadings; ++i) {
    store->add_reading(kNow + i, JsonObject{{"n", Json(i)}, {"filler", Json(filler)}});
    if (i % 50 == 49) {
      store->flush();
      ASSERT_LE(file_and_log_size(m_path), options.size_limit) << "after reading " << i;
    }
  }

  const JsonArray readings = member_list(answer(*store, kHour, kNow + kReadings), "readings");
  ASSERT_FALSE(readings.empty());
  EXPECT_LT(readings.size(), 256u) << "the oldest readings went";
  EXPECT_EQ(*readings.back().as_object().find("n"), Json(kReadings - 1));
  EXPECT_TRUE(store->is_writing());
  EXPECT_THAT(log.lines(), ElementsAre("[warning] History: the file has reached its bound of "
                                       "524288 bytes; from now on its oldest rows make room for "
                                       "new ones"));
}

// Results and flagged spells of the last twenty days, then readings until
// the bound is passed many times: the rows older than the oldest reading kept
// go first, whatever their kind, never the readings of the last minutes for month-old results.
TEST_F(HistoryStoreTest, AtTheBoundTheOldestRowsOfEveryKindGoFirst) {
  HistoryStoreOptions options = written_on_flush();
  options.size_limit = 512 * 1024;
  auto store = open_store(m_path, options);
  const std::string words(500, 'r');
  for (int hour = 20 * 24; hour > 0; --hour) {
    store->add_inference(kNow - 2000 - hour * kHour, Json(JsonObject{{"text", Json(words)}}));
    store->add_flagged(kNow - 1999 - hour * kHour,
                       JsonObject{{"time", Json(kNow - 1999 - hour * kHour)}, {"text", Json(words)}});
  }
  store->flush();
  const std::string filler(1000, 'x');
  for (int i = 0; i < 2000; ++i) {
    store->add_reading(kNow - 2000 + i, JsonObject{{"n", Json(i)}, {"filler", Json(filler)}});
    if (i % 50 == 49) {
      store->flush();
    }
  }
  store->add_inference(kNow, Json(JsonObject{{"text", Json("newest")}}));
  store->add_flagged(kNow, JsonObject{{"time", Json(kNow)}});
  store->flush();

  const JsonObject hour = answer(*store, kHour, kNow);
  const JsonArray& stamps = member_list(hour, "timestamps");
  ASSERT_FALSE(stamps.empty());
  EXPECT_EQ(stamps.back(), Json(kNow - 1));
  const double oldest_reading = stamps.front().as_real();
  const std::vector<StoredInference> results = store->recent_results(1000);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().result, Json(JsonObject{{"text", Json("newest")}}));
  EXPECT_GE(results.front().time, oldest_reading - kHour)
      << "a result " << (oldest_reading - results.front().time) / kHour
      << " h older than the oldest reading kept";
  const JsonObject verdicts = parse_json(store->anomalies(30 * kDay, kNow, {})).as_object();
  const JsonArray& spells = member_list(verdicts, "flagged");
  ASSERT_FALSE(spells.empty()) << "the newest spell stays";
  EXPECT_EQ(spells.back(), Json(JsonObject{{"time", Json(kNow)}}));
  EXPECT_GE(spells.front().as_object().find("time")->as_real(), oldest_reading - kHour)
      << "a spell " << (oldest_reading - spells.front().as_object().find("time")->as_real()) / kHour
      << " h older than the oldest reading kept";
  EXPECT_GT(stamps.size(), 150u);
}

TEST_F(HistoryStoreTest, AReadingTooLargeForTheFileIsLeftOutAndWritingGoesOn) {
  LogCapture log("[%l] %v");
  HistoryStoreOptions options = written_on_flush();
  options.size_limit = 128 * 1024;
  auto store = open_store(m_path, options);
  for (int i = 0; i < 20; ++i) {
    store->add_reading(kNow + i, cpu(i));
  }
  store->flush();
  store->add_reading(kNow + 20, JsonObject{{"filler", Json(std::string(1024 * 1024, 'x'))}});
  store->flush();
  store->add_reading(kNow + 21, cpu(21));
  store->flush();

  EXPECT_TRUE(store->is_writing());
  const JsonArray readings = member_list(answer(*store, 60, kNow + 22), "readings");
  ASSERT_EQ(readings.size(), 21u);
  EXPECT_EQ(readings.front(), Json(cpu(0)));
  EXPECT_EQ(readings.back(), Json(cpu(21)));
  EXPECT_THAT(log.lines(), ElementsAre("[warning] History: a reading of 1048590 bytes is more "
                                       "than the history file can hold; left out of it"));
}

#ifndef _WIN32
// The file deleted, moved over (mv) or written over (cp) by a backup while
// the store has it open: noticed at the next write, which goes into what is
// at the path now, with one WARNING.
TEST_F(HistoryStoreTest, AFileDeletedOrReplacedWhileInUseIsTakenUp) {
  const std::filesystem::path backup = m_dir.path() / "backup.sqlite3";
  {
    auto other = open_store(backup, written_on_flush());
    other->add_reading(kNow - 100, cpu(-100));
  }
  enum class Change { remove, move, copy };
  const struct {
    Change change;
    const char* name;
    JsonArray kept;
  } cases[] = {
      {Change::remove, "rm", JsonArray{Json(cpu(2))}},
      {Change::move, "mv", JsonArray{Json(cpu(-100)), Json(cpu(2))}},
      {Change::copy, "cp", JsonArray{Json(cpu(-100)), Json(cpu(2))}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = m_dir.path() / (std::string(c.name) + ".sqlite3");
    const std::filesystem::path copy = m_dir.path() / (std::string(c.name) + "-backup.sqlite3");
    std::filesystem::copy_file(backup, copy);
    LogCapture log("[%l] %v");
    auto store = open_store(path, written_on_flush());
    store->add_reading(kNow - 2, cpu(1));
    store->flush();
    switch (c.change) {
      case Change::remove:
        std::filesystem::remove(path);
        break;
      case Change::move:
        std::filesystem::rename(copy, path);
        break;
      case Change::copy:
        std::filesystem::copy_file(copy, path, std::filesystem::copy_options::overwrite_existing);
        break;
    }
    store->add_reading(kNow - 1, cpu(2));
    store->flush();
    EXPECT_EQ(member_list(answer(*store, kHour, kNow), "readings"), c.kept) << c.name;
    store.reset();
    auto reopened = open_store(path, written_on_flush());
    EXPECT_EQ(member_list(answer(*reopened, kHour, kNow), "readings"), c.kept) << c.name;
    EXPECT_THAT(log.lines(), ElementsAre(StartsWith("[warning] History: " + path.string() +
                                                    " was deleted or replaced while in use")))
        << c.name;
  }
}

// A write that fails (here: the folder gone, a file in its place) keeps the
// rows queued and is tried again until it succeeds; meanwhile the store
// says it is not saving, and why.
TEST_F(HistoryStoreTest, AFailedWriteIsTriedAgainUntilItSucceeds) {
  LogCapture log("[%l] %v");
  const std::filesystem::path folder = m_dir.path() / "data";
  const std::filesystem::path path = folder / "history.sqlite3";
  HistoryStoreOptions options = written_on_flush();
  options.flush_interval = std::chrono::milliseconds(20);
  options.longest_retry = std::chrono::milliseconds(80);
  auto store = open_store(path, options);
  store->add_reading(kNow + 1, cpu(1));
  store->flush();

  std::filesystem::remove_all(folder);
  { std::ofstream(folder) << "in the way"; }
  store->add_reading(kNow + 2, cpu(2));
  const auto failing = [&] { return !store->saving().saving; };
  for (int i = 0; i < 500 && !failing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const HistorySaving failed = store->saving();
  EXPECT_FALSE(failed.saving);
  EXPECT_THAT(failed.error, HasSubstr("cannot create the folder"));
  store->add_reading(kNow + 3, cpu(3));

  std::filesystem::remove(folder);
  for (int i = 0; i < 500 && failing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(store->saving().saving);
  EXPECT_EQ(member_list(answer(*store, 60, kNow + 4), "readings"),
            (JsonArray{Json(cpu(2)), Json(cpu(3))}));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << log.text();
  EXPECT_THAT(lines[0], HasSubstr("was deleted or replaced while in use"));
  EXPECT_THAT(lines[1], StartsWith("[warning] History: cannot write " + path.string() +
                                   " (cannot create the folder"));
  EXPECT_EQ(lines[2], "[info] History: writing " + path.string() + " again");
}
#endif

#ifndef _WIN32
// A process that ends without closing the store (a kill) leaves a file that
// opens with everything written before, and loses only the rows queued since.
TEST_F(HistoryStoreTest, AStoreNeverClosedLosesOnlyWhatWasNotYetWritten) {
  EXPECT_EXIT(
      {
        auto store = open_store(m_path, written_on_flush());
        store->add_reading(kNow, cpu(1));
        store->add_inference(kNow, Json(JsonObject{{"label", Json("ok")}}));
        store->flush();
        store->add_reading(kNow + 1, cpu(2));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  auto store = open_store(m_path, written_on_flush());
  EXPECT_EQ(member_list(answer(*store, 60, kNow + 2), "readings"), JsonArray{Json(cpu(1))});
  EXPECT_EQ(store->recent_results(5).size(), 1u);
}
#endif

}  // namespace
}  // namespace zarvo
