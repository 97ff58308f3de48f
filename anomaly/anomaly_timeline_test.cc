/*
 * Feeds verdicts made by hand into a timeline and checks the answers cut from it. verdict_at fixes
 * score and flag, so no detector has to learn first. Feed holds the spell between readings,
 * because the timeline only adds or replaces the entry it is given and does not grow one itself.
 */
#include "anomaly/anomaly_timeline.h"

#include <gtest/gtest.h>

#include <optional>

#include "anomaly/anomaly_explanation.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

// ch0 carries the score, and its value is ten times that, so an entry's value tells which reading
// it came from: 9.5 means the score 0.95. ch1 is not flagged at any score and must not appear in
// an entry.
ReadingVerdict verdict_at(double time, double score, double threshold = 0.7) {
  ReadingVerdict verdict;
  verdict.time = time;
  verdict.score = score;
  verdict.flagged = score >= threshold;
  verdict.members = {{"ch0", 10 * score, score, verdict.flagged, UsualRange{0, 1, 60}},
                     {"ch1", 1.0, 0.1, false, std::nullopt}};
  return verdict;
}

// Feeds the timeline as the monitor does: a flagged reading with its spell,
// grown while the readings before it were flagged.
class Feed {
 public:
  explicit Feed(AnomalyTimeline& timeline) : m_timeline(timeline) {}
  void add(const ReadingVerdict& verdict) {
    if (!verdict.flagged) {
      // Without this the next flagged reading would grow the old spell and keep its time instead
      // of starting an entry of its own.
      m_spell.reset();
    } else if (m_spell) {
      grow_spell(*m_spell, verdict);
    } else {
      m_spell = flagged_entry_json(verdict);
    }
    m_timeline.add(verdict, m_spell ? &*m_spell : nullptr);
  }

 private:
  AnomalyTimeline& m_timeline;
  std::optional<JsonObject> m_spell;
};

std::string times_and_scores(const JsonObject& answer) {
  return to_json_text(*answer.find("timestamps")) + " " + to_json_text(*answer.find("scores"));
}

TEST(AnomalyTimeline, SecondsCarryTheirHighestScore) {
  AnomalyTimeline store;
  Feed timeline(store);
  // Ten readings a second from 1000 to 1004.9. Only the one at .3 scores 0.5, with lower ones
  // before and after it, so neither the first nor the last score of a second would pass.
  for (int tenth = 0; tenth < 50; ++tenth) {
    timeline.add(verdict_at(1000 + tenth / 10.0, tenth % 10 == 3 ? 0.5 : 0.1));
  }
  timeline.add(verdict_at(1005.2, 0.25));
  const JsonObject answer = store.answer(3, 1005.9, 1, {"ch2"});
  EXPECT_EQ(times_and_scores(answer), "[1003, 1004, 1005] [0.5, 0.5, 0.25]");
  EXPECT_EQ(to_json_text(*answer.find("learning")), R"(["ch2"])");
  EXPECT_EQ(*answer.find("step"), Json(1));
  // The highest score fed is 0.5, below the threshold of 0.7, so there is no spell.
  EXPECT_EQ(to_json_text(*answer.find("flagged")), "[]");
}

TEST(AnomalyTimeline, LongRangesAreMinuteBucketsThatOutliveTheSeconds) {
  AnomalyTimeline timeline(24 * 60);
  Feed feed(timeline);
  const double start = 1'700'000'040;  // a minute's first second
  for (int second = 0; second < 5 * 3600; ++second) {
    feed.add(verdict_at(start + second, second == 600 ? 0.9 : 0.125));
  }
  const double now = start + 5 * 3600 - 1;
  // The seconds of the first two hours are gone; their minutes are not.
  EXPECT_EQ(timeline.answer(5 * 3600, now, 1, {}).find("timestamps")->as_array().size(),
            size_t{AnomalyTimeline::kSecondsKept});
  const JsonObject answer = timeline.answer(5 * 3600, now, 600, {});
  const JsonArray& times = answer.find("timestamps")->as_array();
  const JsonArray& scores = answer.find("scores")->as_array();
  // The start lies 240 seconds into a ten-minute bucket. The 18000 seconds therefore fill 360
  // seconds of the first bucket, 29 whole ones and 240 seconds of the last, 31 in all.
  ASSERT_EQ(times.size(), 31u);  // the first bucket starts before the range
  EXPECT_EQ(times[1].as_integer() - times[0].as_integer(), 600);
  EXPECT_EQ(times[0].as_integer() % 600, 0);
  // The 0.9 comes 600 seconds after the start, which is 840 seconds after the first bucket's start
  // and so in the second bucket.
  EXPECT_EQ(scores[1], Json(0.9));
  EXPECT_EQ(scores[5], Json(0.125));
}

TEST(AnomalyTimeline, ConsecutiveFlaggedReadingsAreOneEntry) {
  AnomalyTimeline timeline;
  Feed feed(timeline);
  // 0.75 is below the peak but still reaches 0.7, so 2001 to 2003 are one spell. The 0.2 ends it,
  // and the 0.9 at 2005 is a second one.
  const double scores[] = {0.1, 0.8, 0.95, 0.75, 0.2, 0.9, 0.1};
  for (int i = 0; i < 7; ++i) {
    feed.add(verdict_at(2000 + i, scores[i]));
  }
  const JsonArray flagged = timeline.answer(60, 2006, 1, {}).find("flagged")->as_array();
  ASSERT_EQ(flagged.size(), 2u);
  // The time is the first flagged reading's, 2001, while value, score and explanation are from the
  // peak at 2002.
  EXPECT_EQ(to_json_text(flagged[0]),
            R"({"time": 2001.0, "score": 0.95, "members": {"ch0": {"value": 9.5, )"
            R"("usual_low": 0.0, "usual_high": 1.0, "score": 0.95}}, )"
            R"("explanation": "ch0 9.5, usual 0-1 over the last 60 seconds"})");
  EXPECT_EQ(*flagged[1].as_object().find("time"), Json(2005.0));
  // Outside the range: left out.
  EXPECT_EQ(timeline.answer(2, 2006, 1, {}).find("flagged")->as_array().size(), 1u);
}

TEST(AnomalyTimeline, KeepsTheNewestFlaggedEntriesAndCountsAnEarlierClockAsTheNewest) {
  AnomalyTimeline timeline;
  Feed feed(timeline);
  // The unflagged reading after each flagged one ends its spell, which makes 1005 entries two
  // seconds apart.
  for (size_t i = 0; i < AnomalyTimeline::kMostFlagged + 5; ++i) {
    feed.add(verdict_at(3000 + 2.0 * i, 0.9));
    feed.add(verdict_at(3001 + 2.0 * i, 0.0));
  }
  const double newest = 3001 + 2.0 * (AnomalyTimeline::kMostFlagged + 4);
  const JsonArray flagged = timeline.answer(100000, newest, 1, {}).find("flagged")->as_array();
  ASSERT_EQ(flagged.size(), AnomalyTimeline::kMostFlagged);
  // Five entries are over the limit, so those at 3000 to 3008 are gone and 3010 is the oldest.
  EXPECT_EQ(*flagged.front().as_object().find("time"), Json(3010.0));

  feed.add(verdict_at(newest - 500, 0.6));  // the clock went back
  const JsonObject answer = timeline.answer(1, newest, 1, {});
  // The late reading counts at the newest second, 5009, and raises its score from 0 to 0.6; a
  // range of one second shows that point alone.
  EXPECT_EQ(*answer.find("timestamps"), Json(JsonArray{static_cast<long long>(newest)}));
  EXPECT_EQ(*answer.find("scores"), Json(JsonArray{0.6}));
}

}  // namespace
}  // namespace zarvo
