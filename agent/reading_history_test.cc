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

TEST(ReadingHistory, EmptyHistoryIsThreeEmptyLists) {
  ReadingHistory history;
  EXPECT_EQ(parsed(history, kStart),
            parse_json(R"({"timestamps": [], "readings": [], "inferences": []})"));
}

}  // namespace
}  // namespace zarvo
