/*
 * Drives the in-memory history through its public calls with made-up times, so that a quarter of
 * an hour passes without waiting. Each entry gets a wall-clock figure, which the answers show and
 * ranges select by, and a steady time counted from kStart, which decides the one-per-second rule
 * and ageing. Most answers are parsed and compared as JSON values, so spacing in the expected text
 * does not matter, while the size limits are checked on the raw text.
 */
#include "agent/reading_history.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

using Clock = ReadingHistory::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A whole second, so that an offset of 400 ms stays within it and one of 1000 ms starts the next.
const Clock::time_point kStart{seconds(1000)};

JsonObject reading(int value) { return JsonObject{{"cpu_percent", Json(value)}}; }

// The wall-clock time can be 0.0 because live_json uses only the steady one.
Json parsed(ReadingHistory& history, Clock::time_point now) {
  return parse_json(history.live_json({0.0, now}));
}

TEST(ReadingHistory, KeepsOneReadingPerSecondInOrder) {
  ReadingHistory history;
  history.add_reading(reading(1), {1.5, kStart});
  history.add_reading(reading(2), {1.9, kStart + milliseconds(400)});  // same second: dropped
  // Kept although it comes just 600 ms after the dropped one: whole seconds are compared, not the
  // gap between readings.
  history.add_reading(reading(3), {2.5, kStart + milliseconds(1000)});
  history.add_result(Json(JsonObject{{"ok", Json(true)}}), {2.6, kStart + milliseconds(1100)});

  EXPECT_EQ(parsed(history, kStart + seconds(2)), parse_json(R"({"timestamps": [1.5, 2.5],
                           "readings": [{"cpu_percent": 1}, {"cpu_percent": 3}],
                           "inferences": [2.6]})"));
}

TEST(ReadingHistory, ForgetsWhatIsOlderThanFifteenMinutes) {
  ReadingHistory history;
  history.add_reading(reading(1), {1.0, kStart});
  history.add_result(Json(JsonObject{{"ok", Json(true)}}), {1.0, kStart});
  history.add_reading(reading(2), {2.0, kStart + seconds(60)});

  // At 901 s the first reading is just past the span of 900 s, while the second is 841 s old and
  // stays. The result is as old as the first reading; it remains stored as one of the last
  // results, but the live answer must not list its time.
  const Json later = parsed(history, kStart + ReadingHistory::kSpan + seconds(1));
  EXPECT_EQ(later.as_object().find("timestamps")->as_array(), JsonArray{Json(2.0)});
  EXPECT_TRUE(later.as_object().find("inferences")->as_array().empty());
}

TEST(ReadingHistory, StaysWithinItsByteLimitDroppingTheOldest) {
  ReadingHistory history;
  const std::string big(100 * 1024, 'x');
  for (int i = 0; i < 30; ++i) {
    history.add_reading(JsonObject{{"text", Json(big)}, {"n", Json(i)}},
                        {1.0 * i, kStart + seconds(i)});
  }
  const std::string text = history.live_json({30.0, kStart + seconds(30)});
  // The byte limit counts the readings' own text; the extra 1024 bytes leave room for the
  // timestamps and member names around it.
  EXPECT_LE(text.size(), ReadingHistory::kByteLimit + 1024);
  const Json parsed_text = parse_json(text);
  const JsonArray& readings = parsed_text.as_object().find("readings")->as_array();
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back().as_object().find("n")->as_integer(), 29);
  // Each text is a little over 100 KiB, so ten fit into the limit of 1024 KiB and an eleventh does
  // not.
  EXPECT_LT(readings.size(), 11u);
}

TEST(ReadingHistory, ARangeHoldsWhatCameAfterItsStartWithTheResults) {
  ReadingHistory history;
  for (int i = 0; i < 5; ++i) {
    history.add_reading(reading(i), {100.0 + i, kStart + seconds(i)});
  }
  history.add_result(Json(JsonObject{{"error", Json("timeout")}}), {101.5, kStart + seconds(1)});
  history.add_result(Json(JsonObject{{"score", Json(0.5)}}), {103.5, kStart + seconds(3)});

  // A range of 2 s ending at 104.0 starts after 102.0, so the reading taken exactly then is left
  // out, as is the result of 101.5.
  EXPECT_EQ(parse_json(history.range_json(2, {104.0, kStart + seconds(5)})),
            parse_json(R"({"timestamps": [103.0, 104.0],
                           "readings": [{"cpu_percent": 3}, {"cpu_percent": 4}],
                           "inferences": [103.5],
                           "results": [{"time": 103.5, "result": {"score": 0.5}}],
                           "lane": {"bucket": 0, "times": [103.5], "verdicts": "o",
                                    "numbers": {"score": [0.5]}},
                           "step": 1})"));
  // Past the span, nothing is left of the range.
  EXPECT_EQ(
      parse_json(history.range_json(104, {104.0, kStart + ReadingHistory::kSpan + seconds(10)})),
      parse_json(R"({"timestamps": [], "readings": [], "inferences": [], "results": [],
                           "lane": {"bucket": 0, "times": [], "verdicts": "", "numbers": {}},
                           "step": 1})"));
}

TEST(ReadingHistory, ARangeStaysWithinAMebibyteKeepingTheNewest) {
  ReadingHistory history;
  const std::string big(60 * 1024, 'x');
  // Seventeen texts of 60 KiB make 1020 KiB, just under the limit of each deque, so memory drops
  // nothing. Readings and results together are about twice what the answer may hold, so it is the
  // answer builder that has to leave some out.
  for (int i = 0; i < 17; ++i) {
    history.add_reading(JsonObject{{"text", Json(big)}, {"n", Json(i)}},
                        {1.0 * i, kStart + seconds(i)});
    history.add_result(Json(JsonObject{{"text", Json(big)}}), {1.0 * i, kStart + seconds(i)});
  }
  // Ending at 16.0, a range of 17 s starts after -1.0 and so takes in the entry at 0.0.
  const std::string text = history.range_json(17, {16.0, kStart + seconds(17)});
  EXPECT_LE(text.size(), 1024u * 1024u);
  const Json answer = parse_json(text);
  const JsonArray& readings = answer.as_object().find("readings")->as_array();
  const JsonArray& results = answer.as_object().find("results")->as_array();
  ASSERT_FALSE(readings.empty());
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(readings.back().as_object().find("n")->as_integer(), 16);
  EXPECT_EQ(results.back().as_object().find("time")->as_real(), 16.0);
  // Times are listed even for results whose text did not fit, hence all 17.
  EXPECT_EQ(answer.as_object().find("inferences")->as_array().size(), 17u);
  // Timestamps and readings are matched by position, so a reading left out must take its timestamp
  // with it.
  EXPECT_EQ(answer.as_object().find("timestamps")->as_array().size(), readings.size());
}

TEST(ReadingHistory, KeepsTheLastResultsWhateverTheirAge) {
  ReadingHistory history;
  const int count = static_cast<int>(ReadingHistory::kLastResults) + 3;
  for (int i = 0; i < count; ++i) {
    history.add_result(Json(JsonObject{{"n", Json(i)}}), {1.0 * i, kStart + seconds(i)});
  }
  // Added half an hour after kStart to set off the trimming, since last_results_json drops nothing
  // itself. All 23 results are past the span by then, and the 3 oldest go, which makes n = 3 the
  // first one left.
  history.add_reading(reading(1), {1.0, kStart + ReadingHistory::kSpan * 2});

  const Json kept = parse_json(history.last_results_json());
  const JsonArray& results = kept.as_object().find("results")->as_array();
  ASSERT_EQ(results.size(), ReadingHistory::kLastResults);
  EXPECT_EQ(results.front(), parse_json(R"({"time": 3.0, "result": {"n": 3}})"));
  EXPECT_EQ(results.back().as_object().find("time")->as_real(), count - 1);
}

TEST(ReadingHistory, ARangeAsCsvHasAColumnForEveryMember) {
  ReadingHistory history;
  history.add_reading(reading(1), {1797454525.0, kStart});
  history.add_reading(JsonObject{{"note", Json("a, \"b\"")}, {"bus", JsonObject{{"v", Json(5)}}}},
                      {1797454526.0, kStart + seconds(1)});
  // The columns are the members of both readings together, a nested one named by its path, and a
  // member that a reading lacks gives an empty cell. The note is quoted for its comma, with its
  // inner quotes doubled.
  EXPECT_EQ(history.range_csv({.seconds = 2}, CsvForm::plain, {1797454526.0, kStart + seconds(2)}),
            "time,cpu_percent,note,bus.v\r\n"
            "2026-12-16T20:55:25Z,1,,\r\n"
            "2026-12-16T20:55:26Z,,\"a, \"\"b\"\"\",5\r\n");
}

TEST(ReadingHistory, WhatIsTooLargeAloneIsKeptWithoutItsTextAndTheAnswersSaySo) {
  ReadingHistory history;
  // 65,534 empty fields of a serial line: over a mebibyte of JSON.
  JsonObject wide;
  for (int i = 0; i < 65534; ++i) {
    wide.set("ch" + std::to_string(i) + "_raw", Json(""));
  }
  history.add_reading(reading(1), {100.0, kStart});
  history.add_reading(wide, {101.0, kStart + seconds(1)});
  history.add_reading(reading(2), {102.0, kStart + seconds(2)});
  history.add_result(Json(JsonObject{{"text", Json(std::string(300 * 1024, 'x'))}}),
                     {102.5, kStart + seconds(2)});
  // Only the two small readings can account for these bytes: the wide reading and the 300 KiB
  // result are kept as entries with empty text.
  EXPECT_LT(history.kept_bytes(), 1024u);

  const HistoryTime now{103.0, kStart + seconds(3)};
  const std::string live = history.live_json(now);
  // The wide reading is the one omitted, and its timestamp goes with it. The result does not count
  // here, because the live answer lists only its time, which is still known.
  EXPECT_EQ(parse_json(live), parse_json(R"({"timestamps": [100.0, 102.0],
                           "readings": [{"cpu_percent": 1}, {"cpu_percent": 2}],
                           "inferences": [102.5], "omitted": 1})"));
  // Both the reading and the result count as omitted in a range. Thirty days give the same answer
  // as a minute, since memory reaches back no further than its span.
  for (const int64_t range : {int64_t{60}, int64_t{30 * 24 * 3600}}) {
    EXPECT_EQ(parse_json(history.range_json(range, now)),
              parse_json(R"({"timestamps": [100.0, 102.0],
                             "readings": [{"cpu_percent": 1}, {"cpu_percent": 2}],
                             "inferences": [102.5], "results": [],
                             "lane": {"bucket": 0, "times": [102.5], "verdicts": "u",
                                      "numbers": {}},
                             "step": 1, "omitted": 2})"))
        << range;
  }
  EXPECT_EQ(parse_json(history.last_results_json()),
            parse_json(R"({"results": [], "omitted": 1})"));
}

TEST(ReadingHistory, ResultsStayWithinTheByteLimitKeepingTheNewest) {
  ReadingHistory history;
  const std::string big(100 * 1024, 'x');
  for (int i = 0; i < 60; ++i) {
    history.add_result(Json(JsonObject{{"text", Json(big)}, {"n", Json(i)}}),
                       {1.0 * i, kStart + seconds(i)});
  }
  // Ten texts of just over 100 KiB fit, so the 50 oldest results have lost theirs while their
  // entries, with the times, remain.
  EXPECT_LE(history.kept_bytes(), ReadingHistory::kByteLimit);

  const std::string text = history.last_results_json();
  EXPECT_LE(text.size(), 1024u * 1024u);
  const JsonObject answer = parse_json(text).as_object();
  const JsonArray& results = answer.find("results")->as_array();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(*results.back().as_object().find("time"), Json(59.0));
  // The last 20 are n = 40 to 59, of which 40 to 49 have no text any more. Listed and omitted
  // results must add up to 20, however many the builder finds room for.
  EXPECT_EQ(results.size() + answer.find("omitted")->as_integer(), ReadingHistory::kLastResults)
      << "the older ones are left out, and said to be";
  // Every time of the span is still listed.
  const Json range = parse_json(history.range_json(60, {59.0, kStart + seconds(60)}));
  EXPECT_EQ(range.as_object().find("inferences")->as_array().size(), 60u);
}

TEST(ReadingHistory, EmptyHistoryIsThreeEmptyLists) {
  ReadingHistory history;
  // With nothing left out, the answer has no "omitted" member at all, not one of zero.
  EXPECT_EQ(parsed(history, kStart),
            parse_json(R"({"timestamps": [], "readings": [], "inferences": []})"));
}

}  // namespace
}  // namespace zarvo
