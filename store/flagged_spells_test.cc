// The device's flagged spells in the history file and the anomaly answer
// built from the file: its round trip, its step, its bound, and a file of the
// schema before.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/history_query.h"
#include "store/sqlite_database.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::kHour;
using testing::kNow;
using testing::member_list;
using testing::open_store;
using testing::written_on_flush;

class FlaggedSpellsTest : public testing::StoreTest {
 protected:
  int64_t count_of(const char* sql) {
    SqliteDatabase database(m_path.string());
    return database.integer_of(sql);
  }
};

// A spell's entry as the detector gives it (anomaly_explanation.h).
JsonObject spell(double time, double score, const std::string& explanation = "ch0 25") {
  return JsonObject{{"time", Json(time)},
                    {"score", Json(score)},
                    {"members", Json(JsonObject{{"ch0", Json(JsonObject{{"value", Json(25.0)},
                                                                         {"usual_low", Json(19.8)},
                                                                         {"usual_high", Json(20.2)},
                                                                         {"score", Json(score)}})}})},
                    {"explanation", Json(explanation)}};
}

JsonObject scored(double value, double score) {
  return JsonObject{{"ch0", Json(value)}, {kAnomalyScoreMember, Json(score)}};
}

JsonObject anomalies(HistoryStore& store, int64_t range, double now) {
  return parse_json(store.anomalies(range, now, {})).as_object();
}

TEST_F(FlaggedSpellsTest, ASpellIsOneRowThatGrowsAndOutlivesAReopen) {
  {
    auto store = open_store(m_path, written_on_flush());
    store->add_reading(kNow - 3, scored(20, 0.12345));
    store->add_reading(kNow - 2, scored(25, 0.95));
    store->add_reading(kNow - 1, JsonObject{{"ch0", Json(20)}});  // still learning: no point
    store->add_flagged(kNow - 2, spell(kNow - 2, 0.8));
    store->add_flagged(kNow - 2, spell(kNow - 2, 0.9));  // grown while queued
    store->flush();
    store->add_flagged(kNow - 2, spell(kNow - 2, 0.95, "grown"));  // grown once written
    store->add_flagged(kNow - 0.5, spell(kNow - 0.5, 0.75));
  }  // written on the way out
  EXPECT_EQ(count_of("SELECT count(*) FROM flagged"), 2);

  auto store = open_store(m_path, written_on_flush());
  EXPECT_EQ(parse_json(store->anomalies(60, kNow, {"ch1"})),
            Json(JsonObject{{"timestamps", Json(JsonArray{Json(kNow - 3), Json(kNow - 2)})},
                            {"scores", Json(JsonArray{Json(0.123), Json(0.95)})},
                            {"flagged", Json(JsonArray{Json(spell(kNow - 2, 0.95, "grown")),
                                                       Json(spell(kNow - 0.5, 0.75))})},
                            {"learning", Json(JsonArray{Json("ch1")})},
                            {"step", Json(1)}}));
  // Only the spells that began within the range.
  EXPECT_EQ(member_list(anomalies(*store, 1, kNow), "flagged"),
            JsonArray{Json(spell(kNow - 0.5, 0.75))});
}

std::uintmax_t log_size(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path.string() + "-wal", error);
  return error ? 0 : size;
}

// The page asks every few seconds: the answer takes what is queued beside what
// is written, once each, and writes nothing.
TEST_F(FlaggedSpellsTest, TheQueueIsAnsweredBesideTheFileWithoutBeingWritten) {
  auto store = open_store(m_path, written_on_flush());
  for (int i = 1; i <= 3; ++i) {
    store->add_reading(kNow - 10 + i, scored(20, 0.1 * i));
  }
  store->add_flagged(kNow - 8, spell(kNow - 8, 0.8));
  store->flush();
  for (int i = 4; i <= 5; ++i) {
    store->add_reading(kNow - 10 + i, scored(20, 0.1 * i));
  }
  store->add_flagged(kNow - 8, spell(kNow - 8, 0.9, "grown"));
  store->add_flagged(kNow - 5, spell(kNow - 5, 0.75));

  const std::uintmax_t written = log_size(m_path);
  const JsonObject answer = anomalies(*store, 60, kNow);
  EXPECT_EQ(log_size(m_path), written) << "nothing written";
  EXPECT_EQ(member_list(answer, "scores"),
            (JsonArray{Json(0.1), Json(0.2), Json(0.3), Json(0.4), Json(0.5)}));
  const JsonArray both{Json(spell(kNow - 8, 0.9, "grown")), Json(spell(kNow - 5, 0.75))};
  EXPECT_EQ(member_list(answer, "flagged"), both);
  store->flush();
  EXPECT_EQ(anomalies(*store, 60, kNow), answer) << "the same once written";
}

// The score is the reading's own member, wherever the text holds its name.
TEST_F(FlaggedSpellsTest, ThePointsAreTheReadingsOwnScores) {
  auto store = open_store(m_path, written_on_flush());
  const JsonObject nested{{"anomaly_score", Json(0.9)}};
  const JsonObject readings[] = {
      {{"ch0", Json(1)}, {kAnomalyScoreMember, Json(0.5)}},
      {{"instrument", Json(nested)}},
      {{"note", Json("\"anomaly_score\": 0.9}")}},
      {{kAnomalyScoreMember, Json(0.25)}, {"instrument", Json(nested)}},
      {{"note", Json("x")}, {kAnomalyScoreMember, Json("high")}},
  };
  for (size_t i = 0; i < std::size(readings); ++i) {
    store->add_reading(kNow - 10 + static_cast<double>(i), readings[i]);
  }
  store->flush();
  const JsonObject answer = anomalies(*store, 60, kNow);
  EXPECT_EQ(member_list(answer, "timestamps"), (JsonArray{Json(kNow - 10), Json(kNow - 7)}));
  EXPECT_EQ(member_list(answer, "scores"), (JsonArray{Json(0.5), Json(0.25)}));
}

// Beyond three hours, as the history's charts: one point per bucket of
// minutes, the highest score of its readings, up to whole hours for a month.
TEST_F(FlaggedSpellsTest, LongRangesGiveTheHighestScoreOfEachBucket) {
  auto store = open_store(m_path, written_on_flush());
  const double start = static_cast<double>(static_cast<int64_t>(kNow - 6 * kHour) / 3600 * 3600);
  for (double time = start; time < kNow; time += 10) {
    store->add_reading(time, scored(20, time == start + 2 * kHour + 70 ? 0.97 : 0.1));
  }
  store->flush();
  const struct {
    int64_t range;
    int64_t step;
  } cases[] = {{6 * kHour, 60}, {30 * testing::kDay, 3600}};
  for (const auto& c : cases) {
    const JsonObject answer = anomalies(*store, c.range, kNow);
    EXPECT_EQ(*answer.find("step"), Json(c.step)) << c.range;
    const JsonArray& times = member_list(answer, "timestamps");
    const JsonArray& scores = member_list(answer, "scores");
    ASSERT_EQ(times.size(), scores.size());
    ASSERT_FALSE(times.empty());
    int highs = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(static_cast<int64_t>(times[i].as_real()) % c.step, 0) << c.range;
      if (scores[i].as_real() == 0.97) {
        ++highs;
        EXPECT_EQ(times[i].as_real(),
                  static_cast<double>(static_cast<int64_t>(start + 2 * kHour + 70) / c.step *
                                      c.step))
            << c.range;
      } else {
        EXPECT_EQ(scores[i], Json(0.1)) << c.range << " at " << times[i].as_real();
      }
    }
    EXPECT_EQ(highs, 1) << c.range;
  }
}

// Many spells, or large ones: the newest that fit in the answer's bound, the
// others counted; the scores of a whole raw range beside them.
TEST_F(FlaggedSpellsTest, TheNewestSpellsWithinTheBoundAndTheRestCounted) {
  const struct {
    int spells;
    size_t explanation;
    size_t listed;  // 0: as many as fit in kFlaggedLimit
  } cases[] = {{1200, 10, kMostFlagged}, {1500, 2000, 0}};
  for (const auto& c : cases) {
    const std::filesystem::path path = m_path.string() + std::to_string(c.spells);
    auto store = open_store(path, written_on_flush());
    for (int64_t second = 3 * kHour; second > 0; --second) {
      store->add_reading(kNow - static_cast<double>(second - 1), scored(20, 0.123456789));
    }
    for (int i = 0; i < c.spells; ++i) {
      store->add_flagged(kNow - 2 * kHour + i, spell(kNow - 2 * kHour + i, 0.9,
                                                     std::string(c.explanation, 'e')));
    }
    const std::string text = store->anomalies(3 * kHour, kNow, {});
    EXPECT_LE(text.size(), kAnswerLimit) << c.spells;
    const JsonObject answer = parse_json(text).as_object();
    const JsonArray& flagged = member_list(answer, "flagged");
    ASSERT_FALSE(flagged.empty());
    if (c.listed > 0) {
      EXPECT_EQ(flagged.size(), c.listed);
    } else {
      EXPECT_LT(flagged.size(), static_cast<size_t>(c.spells));
      EXPECT_GT(flagged.size(), kFlaggedLimit / (c.explanation + 400));
    }
    EXPECT_EQ(*flagged.back().as_object().find("time"), Json(kNow - 2 * kHour + c.spells - 1))
        << "the newest is kept";
    EXPECT_EQ(*answer.find("omitted"), Json(static_cast<int64_t>(c.spells - flagged.size())));
    EXPECT_EQ(member_list(answer, "scores").size(), static_cast<size_t>(3 * kHour)) << c.spells;
  }
}

// The schema before had no table for the spells: its file opens, keeps its
// rows and takes spells from then on.
TEST_F(FlaggedSpellsTest, AFileOfTheSchemaBeforeGainsTheTable) {
  {
    auto store = open_store(m_path, written_on_flush());
    store->add_reading(kNow - 5, scored(20, 0.25));
  }
  {
    SqliteDatabase database(m_path.string());
    database.execute("DROP TABLE flagged; PRAGMA user_version = 2;");
  }
  auto store = open_store(m_path, written_on_flush());
  store->add_flagged(kNow - 1, spell(kNow - 1, 0.9));
  const JsonObject answer = anomalies(*store, 60, kNow);
  EXPECT_EQ(member_list(answer, "scores"), JsonArray{Json(0.25)});
  EXPECT_EQ(member_list(answer, "flagged"), JsonArray{Json(spell(kNow - 1, 0.9))});
  store.reset();
  EXPECT_EQ(count_of("PRAGMA user_version"), 3);
}

}  // namespace
}  // namespace zarvo
