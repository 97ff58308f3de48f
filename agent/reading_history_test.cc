#include "agent/reading_history.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

using Clock = ReadingHistory::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kStart{seconds(1000)};

JsonObject reading(int value) { return JsonObject{{"cpu_percent", Json(value)}}; }

Json parsed(ReadingHistory& history, Clock::time_point now) {
  return parse_json(history.to_json(now));
}

TEST(ReadingHistory, KeepsOneReadingPerSecondInOrder) {
  ReadingHistory history;
  history.add_reading(1.5, reading(1), kStart);
  history.add_reading(1.9, reading(2), kStart + milliseconds(400));  // same second: dropped
  history.add_reading(2.5, reading(3), kStart + milliseconds(1000));
  history.add_inference(2.6, Json(JsonObject{{"ok", Json(true)}}), kStart + milliseconds(1100));

  EXPECT_EQ(parsed(history, kStart + seconds(2)), parse_json(R"({"timestamps": [1.5, 2.5],
                           "readings": [{"cpu_percent": 1}, {"cpu_percent": 3}],
                           "inferences": [2.6]})"));
}

TEST(ReadingHistory, ForgetsWhatIsOlderThanFifteenMinutes) {
  ReadingHistory history;
  history.add_reading(1.0, reading(1), kStart);
  history.add_inference(1.0, Json(JsonObject{{"ok", Json(true)}}), kStart);
  history.add_reading(2.0, reading(2), kStart + seconds(60));

  const Json later = parsed(history, kStart + ReadingHistory::kSpan + seconds(1));
  EXPECT_EQ(later.as_object().find("timestamps")->as_array(), JsonArray{Json(2.0)});
  EXPECT_TRUE(later.as_object().find("inferences")->as_array().empty());
}

TEST(ReadingHistory, StaysWithinItsByteLimitDroppingTheOldest) {
  ReadingHistory history;
  const std::string big(100 * 1024, 'x');
  for (int i = 0; i < 30; ++i) {
    history.add_reading(i, JsonObject{{"text", Json(big)}, {"n", Json(i)}}, kStart + seconds(i));
  }
  const std::string text = history.to_json(kStart + seconds(30));
  EXPECT_LE(text.size(), ReadingHistory::kByteLimit + 1024);
  const Json parsed_text = parse_json(text);
  const JsonArray& readings = parsed_text.as_object().find("readings")->as_array();
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back().as_object().find("n")->as_integer(), 29);
  EXPECT_LT(readings.size(), 11u);
}

TEST(ReadingHistory, ARangeHoldsWhatCameAfterItsStartWithTheResults) {
  ReadingHistory history;
  for (int i = 0; i < 5; ++i) {
    history.add_reading(100.0 + i, reading(i), kStart + seconds(i));
  }
  history.add_inference(101.5, Json(JsonObject{{"error", Json("timeout")}}), kStart + seconds(1));
  history.add_inference(103.5, Json(JsonObject{{"score", Json(0.5)}}), kStart + seconds(3));

  EXPECT_EQ(parse_json(history.range_json(kStart + seconds(5), 102.0)),
            parse_json(R"({"timestamps": [103.0, 104.0],
                           "readings": [{"cpu_percent": 3}, {"cpu_percent": 4}],
                           "inferences": [103.5],
                           "results": [{"time": 103.5, "result": {"score": 0.5}}],
                           "step": 1})"));
  // Past the span, nothing is left of the range.
  EXPECT_EQ(parse_json(history.range_json(kStart + ReadingHistory::kSpan + seconds(10), 0.0)),
            parse_json(R"({"timestamps": [], "readings": [], "inferences": [], "results": [],
                           "step": 1})"));
}

TEST(ReadingHistory, ARangeStaysWithinAMebibyteKeepingTheNewest) {
  ReadingHistory history;
  const std::string big(60 * 1024, 'x');
  for (int i = 0; i < 17; ++i) {
    history.add_reading(i, JsonObject{{"text", Json(big)}, {"n", Json(i)}}, kStart + seconds(i));
    history.add_inference(i, Json(JsonObject{{"text", Json(big)}}), kStart + seconds(i));
  }
  const std::string text = history.range_json(kStart + seconds(17), -1.0);
  EXPECT_LE(text.size(), 1024u * 1024u);
  const Json answer = parse_json(text);
  const JsonArray& readings = answer.as_object().find("readings")->as_array();
  const JsonArray& results = answer.as_object().find("results")->as_array();
  ASSERT_FALSE(readings.empty());
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(readings.back().as_object().find("n")->as_integer(), 16);
  EXPECT_EQ(results.back().as_object().find("time")->as_real(), 16.0);
  EXPECT_EQ(answer.as_object().find("inferences")->as_array().size(), 17u);
  EXPECT_EQ(answer.as_object().find("timestamps")->as_array().size(), readings.size());
}

TEST(ReadingHistory, KeepsTheLastResultsWhateverTheirAge) {
  ReadingHistory history;
  const int count = static_cast<int>(ReadingHistory::kLastResults) + 3;
  for (int i = 0; i < count; ++i) {
    history.add_inference(i, Json(JsonObject{{"n", Json(i)}}), kStart + seconds(i));
  }
  history.add_reading(1.0, reading(1), kStart + ReadingHistory::kSpan * 2);

  const Json kept = parse_json(history.last_results_json());
  const JsonArray& results = kept.as_object().find("results")->as_array();
  ASSERT_EQ(results.size(), ReadingHistory::kLastResults);
  EXPECT_EQ(results.front(), parse_json(R"({"time": 3.0, "result": {"n": 3}})"));
  EXPECT_EQ(results.back().as_object().find("time")->as_real(), count - 1);
}

TEST(ReadingHistory, ARangeAsCsvHasAColumnForEveryMember) {
  ReadingHistory history;
  history.add_reading(1797454525.0, reading(1), kStart);
  history.add_reading(1797454526.0,
                      JsonObject{{"note", Json("a, \"b\"")}, {"bus", JsonObject{{"v", Json(5)}}}},
                      kStart + seconds(1));
  EXPECT_EQ(history.range_csv(kStart + seconds(2), 0.0),
            "time,cpu_percent,note,bus.v\r\n"
            "2026-12-16T20:55:25Z,1,,\r\n"
            "2026-12-16T20:55:26Z,,\"a, \"\"b\"\"\",5\r\n");
}

TEST(ReadingHistory, EmptyHistoryIsThreeEmptyLists) {
  ReadingHistory history;
  EXPECT_EQ(parsed(history, kStart),
            parse_json(R"({"timestamps": [], "readings": [], "inferences": []})"));
}

}  // namespace
}  // namespace zarvo
