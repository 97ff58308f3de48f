// The verdicts over time, kept in memory for the anomaly answers while no
// history file keeps them: the highest score of every second over the last
// kSecondsKept, of every minute over the last `minutes_kept`, and the newest
// kMostFlagged flagged spells (grow_spell, anomaly_explanation.h).
//
// Not thread-safe: one owner serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "anomaly/anomaly_detector.h"
#include "common/json.h"

namespace zarvo {

class AnomalyTimeline {
 public:
  static constexpr int64_t kSecondsKept = 3 * 3600;
  static constexpr size_t kMostFlagged = 1000;

  explicit AnomalyTimeline(int64_t minutes_kept = 30 * 24 * 60);

  // Readings come in time order; one earlier than the newest kept (the clock
  // was set back) counts at the newest kept time. `spell`: the flagged
  // reading's spell as it now stands, which replaces the newest entry kept
  // when it has the same time (it grew), else is added.
  void add(const ReadingVerdict& verdict, const JsonObject* spell);

  // {"timestamps": [...], "scores": [...], "flagged": [...], "learning": [...],
  //  "step": S} over the `range_seconds` up to `now`, oldest first: one point
  // per `step_seconds` (1, or whole minutes), its time the bucket's start, its
  // score the bucket's highest; the flagged entries whose time is in the
  // range (flagged_entry_json); `learning` as given.
  JsonObject answer(int64_t range_seconds, double now, int64_t step_seconds,
                    const std::vector<std::string>& learning) const;

 private:
  struct Point {
    int64_t time;  // a second, or a minute's first second
    double score;
  };

  void add_point(std::deque<Point>& points, int64_t time, double score, int64_t keep_seconds);

  int64_t m_minutes_kept;
  std::deque<Point> m_seconds;
  std::deque<Point> m_minutes;
  std::deque<JsonObject> m_flagged;
  double m_newest = 0;
};

}  // namespace zarvo
