// An event that stays set until cleared: a non-blocking test and a wait with
// a time-out that returns as soon as the event is set. Usable from any
// thread (not from a signal handler).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarvo {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void clear();
  bool is_set() const;
  // Returns once the event is set.
  void wait() const;
  // Returns true when the event is set, at once or within `timeout`.
  bool wait_for(std::chrono::duration<double> timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_set = false;
};

}  // namespace zarvo
