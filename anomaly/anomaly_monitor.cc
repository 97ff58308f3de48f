/*
 * Scores readings one after the other and carries the spell from a flagged reading to the next.
 * Each method but the constructor holds m_lock for its whole body, so a caller sees the verdict,
 * the spell and the timeline of the same reading.
 */
#include "anomaly/anomaly_monitor.h"

#include "anomaly/anomaly_explanation.h"

namespace zarvo {

AnomalyMonitor::AnomalyMonitor(double threshold) : m_detector(threshold) {}

ScoredReading AnomalyMonitor::observe(double time, const JsonObject& reading, double threshold) {
  MutexLock lock(m_lock);
  // Must come before the scoring, so that this reading is flagged by the threshold passed with it.
  m_detector.set_threshold(threshold);
  m_latest = m_detector.observe(time, reading);
  if (!m_latest->flagged) {
    m_spell.reset();
  } else if (m_spell) {
    grow_spell(*m_spell, *m_latest);
  } else {
    m_spell = flagged_entry_json(*m_latest);
  }
  if (m_keeps_timeline) {
    m_timeline.add(*m_latest, m_spell ? &*m_spell : nullptr);
  }
  return ScoredReading{*m_latest, m_spell};
}

void AnomalyMonitor::keep_timeline(bool keep) {
  MutexLock lock(m_lock);
  // The spell is left alone: a timeline turned on again amid a spell gets the whole entry, with
  // its first time.
  if (!keep && m_keeps_timeline) {
    m_timeline = AnomalyTimeline();
  }
  m_keeps_timeline = keep;
}

double AnomalyMonitor::threshold() const {
  MutexLock lock(m_lock);
  return m_detector.threshold();
}

std::optional<ReadingVerdict> AnomalyMonitor::latest() const {
  MutexLock lock(m_lock);
  return m_latest;
}

std::vector<std::string> AnomalyMonitor::learning() const {
  MutexLock lock(m_lock);
  return m_detector.learning();
}

JsonObject AnomalyMonitor::answer(int64_t range_seconds, double now, int64_t step_seconds) const {
  MutexLock lock(m_lock);
  return m_timeline.answer(range_seconds, now, step_seconds, m_detector.learning());
}

Json AnomalyMonitor::state() const {
  MutexLock lock(m_lock);
  return m_detector.to_json();
}

bool AnomalyMonitor::restore(const Json& state) {
  MutexLock lock(m_lock);
  // The threshold in use is handed to the restored detector. The newest verdict, the spell and the
  // timeline are not part of the state and stay as they are.
  std::optional<AnomalyDetector> restored =
      AnomalyDetector::from_json(state, m_detector.threshold());
  if (!restored) {
    return false;
  }
  m_detector = std::move(*restored);
  return true;
}

}  // namespace zarvo
