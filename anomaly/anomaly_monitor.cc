#include "anomaly/anomaly_monitor.h"

namespace zarvo {

AnomalyMonitor::AnomalyMonitor(double threshold) : m_detector(threshold) {}

ReadingVerdict AnomalyMonitor::observe(double time, const JsonObject& reading, double threshold) {
  MutexLock lock(m_lock);
  m_detector.set_threshold(threshold);
  m_latest = m_detector.observe(time, reading);
  m_timeline.add(*m_latest);
  return *m_latest;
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
  std::optional<AnomalyDetector> restored =
      AnomalyDetector::from_json(state, m_detector.threshold());
  if (!restored) {
    return false;
  }
  m_detector = std::move(*restored);
  return true;
}

}  // namespace zarvo
