#include "store/history_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testing/log_capture.h"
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
using testing::written_on_flush;

JsonObject cpu(double percent) { return JsonObject{{"cpu_percent", Json(percent)}}; }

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
  EXPECT_THAT(seconds(store->readings(now - 4, now - 1, 100)), ElementsAre(-3.75, -2.75, -1.75));
  EXPECT_THAT(seconds(store->readings(now - 10, now, 2)), ElementsAre(-4.75, -3.75));
  EXPECT_THAT(seconds(store->readings(now, now + 10, 100)), ElementsAre());
  const std::vector<StoredReading> one = store->readings(now - 1, now, 100);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Json(one[0].reading), Json(cpu(1)));
}

TEST_F(HistoryStoreTest, KeepsTheFirstReadingOfEachSecond) {
  {
    auto store = open_store(m_path, written_on_flush());
    store->add_reading(kNow + 0.2, cpu(1));
    store->add_reading(kNow + 0.7, cpu(50));  // same second, left out of the queue
    store->add_reading(kNow + 1.0, cpu(3));
  }
  auto store = open_store(m_path, written_on_flush());
  // A restart within a stored second: the file keeps the first one.
  store->add_reading(kNow + 1.9, cpu(90));

  EXPECT_EQ(member_list(answer(*store, 60, kNow + 2), "readings"),
            (JsonArray{Json(cpu(1)), Json(cpu(3))}));
  // Nor do the left-out readings count in their minute's figures.
  const JsonObject minutes = answer(*store, 4 * kHour, kNow + 2);
  EXPECT_EQ(member_list(minutes, "readings"), JsonArray{Json(cpu(2))});
  EXPECT_EQ(member_list(minutes, "readings_max"), JsonArray{Json(cpu(3))});
}

// The tables age out by the newest time the store was given: raw readings
// after a day, minutes and inferences after history_days.
TEST_F(HistoryStoreTest, AgesRowsOutByTheNewestTimeGiven) {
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
      store->flush();
    }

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
  }
}

TEST_F(HistoryStoreTest, DropsTheOldestQueuedRowsWhenTheDiskLagsAndSaysSoOnce) {
  LogCapture log("[%l] %v");
  HistoryStoreOptions options = written_on_flush();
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
  EXPECT_THAT(log.lines(),
              ElementsAre("[warning] History: the disk did not keep up with the readings; "
                          "dropped 2 rows not yet written (the oldest go first while it lags)"));
}

TEST_F(HistoryStoreTest, StaysWithinItsSizeBoundKeepingTheNewestRows) {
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
      ASSERT_LE(std::filesystem::file_size(m_path), options.size_limit) << "after reading " << i;
    }
  }

  const JsonArray readings = member_list(answer(*store, kHour, kNow + kReadings), "readings");
  ASSERT_FALSE(readings.empty());
  EXPECT_LT(readings.size(), 256u) << "the oldest readings went";
  EXPECT_EQ(*readings.back().as_object().find("n"), Json(kReadings - 1));
  EXPECT_TRUE(store->is_writing());
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

// SQLite's max_page_count stands in for a full disk: a write that cannot fit
// even after the oldest rows have gone fails as on a full disk (SQLITE_FULL).
TEST_F(HistoryStoreTest, AWriteThatDoesNotFitSwitchesWritingOffAndKeepsWhatIsStored) {
  LogCapture log("[%l] %v");
  HistoryStoreOptions options = written_on_flush();
  options.size_limit = 128 * 1024;
  auto store = open_store(m_path, options);
  for (int i = 0; i < 20; ++i) {
    store->add_reading(kNow + i, cpu(i));
  }
  store->flush();
  // Making room drops the oldest stored rows before it gives up.
  store->add_reading(kNow + 20, JsonObject{{"filler", Json(std::string(1024 * 1024, 'x'))}});
  store->flush();
  store->add_reading(kNow + 21, cpu(21));
  store->flush();

  EXPECT_FALSE(store->is_writing());
  const JsonArray readings = member_list(answer(*store, 60, kNow + 22), "readings");
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back(), Json(cpu(19)));
  EXPECT_THAT(log.lines(),
              ElementsAre(StartsWith("[warning] History: cannot write " + m_path.string() + " (")));
  EXPECT_THAT(log.text(), HasSubstr("full"));
  EXPECT_THAT(log.text(), HasSubstr("readings are no longer kept on disk"));
}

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
