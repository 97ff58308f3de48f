// The anomaly detector as the program's threads share it: the worker scores
// each published reading, the settings change the threshold, the dashboard
// reads the newest verdict, the verdicts over a range (while no history file
// keeps them) and the members still learning, and the state is saved and
// restored across a restart.
//
// Thread-safe. Scoring holds the lock for about a microsecond per member;
// nothing waits on the lock but other calls of this monitor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "anomaly/anomaly_detector.h"
#include "anomaly/anomaly_timeline.h"
#include "common/json.h"
#include "common/mutex.h"

namespace zarvo {

// A reading scored: its verdict and, when flagged, its spell's entry as it
// now stands (flagged_entry_json, grow_spell): a new spell, or the one of the
// reading before grown, with the same time.
struct ScoredReading {
  ReadingVerdict verdict;
  std::optional<JsonObject> spell;
};

class AnomalyMonitor {
 public:
  explicit AnomalyMonitor(double threshold);
  AnomalyMonitor(const AnomalyMonitor&) = delete;
  AnomalyMonitor& operator=(const AnomalyMonitor&) = delete;

  // Scores the reading, flagged from `threshold` on (the settings may change
  // it from one reading to the next), and keeps the verdict in the timeline
  // while it keeps one.
  ScoredReading observe(double time, const JsonObject& reading, double threshold)
      EXCLUDES(m_lock);
  // Whether the verdicts are kept in memory for `answer` (from the start):
  // false while a history file keeps them, so that there is one record of
  // them. Turned off, the timeline's memory goes.
  void keep_timeline(bool keep) EXCLUDES(m_lock);
  double threshold() const EXCLUDES(m_lock);

  // The verdict on the newest reading scored; none before the first.
  std::optional<ReadingVerdict> latest() const EXCLUDES(m_lock);
  std::vector<std::string> learning() const EXCLUDES(m_lock);
  // AnomalyTimeline::answer with the members still learning.
  JsonObject answer(int64_t range_seconds, double now, int64_t step_seconds) const
      EXCLUDES(m_lock);

  // The detector's state (AnomalyDetector::to_json), and its restoring: a
  // state that is not one is refused with false, leaving the detector as it
  // was.
  Json state() const EXCLUDES(m_lock);
  bool restore(const Json& state) EXCLUDES(m_lock);

 private:
  mutable Mutex m_lock;
  AnomalyDetector m_detector GUARDED_BY(m_lock);
  std::optional<ReadingVerdict> m_latest GUARDED_BY(m_lock);
  AnomalyTimeline m_timeline GUARDED_BY(m_lock);
  bool m_keeps_timeline GUARDED_BY(m_lock) = true;
  // The spell of the reading before, while it was flagged.
  std::optional<JsonObject> m_spell GUARDED_BY(m_lock);
};

}  // namespace zarvo
