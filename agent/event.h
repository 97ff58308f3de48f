// An event that stays set until cleared: a non-blocking test and a wait with
// a time-out that returns as soon as the event is set. Usable from any
// thread (not from a signal handler).
#pragma once

#include <chrono>

#include "common/mutex.h"

namespace zarvo {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() EXCLUDES(m_mutex);
  void clear() EXCLUDES(m_mutex);
  bool is_set() const EXCLUDES(m_mutex);
  // Returns once the event is set.
  void wait() const EXCLUDES(m_mutex);
  // Returns true when the event is set, at once or within `timeout`.
  bool wait_for(std::chrono::duration<double> timeout) const EXCLUDES(m_mutex);

 private:
  mutable Mutex m_mutex;
  mutable CondVar m_changed;
  bool m_set GUARDED_BY(m_mutex) = false;
};

}  // namespace zarvo
