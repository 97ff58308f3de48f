#include "agent/event.h"

namespace zarvo {

void Event::set() {
  {
    MutexLock lock(m_mutex);
    m_set = true;
  }
  m_changed.signal_all();
}

void Event::clear() {
  MutexLock lock(m_mutex);
  m_set = false;
}

bool Event::is_set() const {
  MutexLock lock(m_mutex);
  return m_set;
}

void Event::wait() const {
  MutexLock lock(m_mutex);
  while (!m_set) {
    m_changed.wait(m_mutex);
  }
}

bool Event::wait_for(std::chrono::duration<double> timeout) const {
  if (!(timeout > std::chrono::duration<double>::zero())) {  // also catches NaN
    return is_set();
  }
  // A huge or infinite time-out waits without end rather than overflowing.
  if (timeout >= std::chrono::hours(24 * 365)) {
    wait();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
  MutexLock lock(m_mutex);
  while (!m_set) {
    if (!m_changed.wait_until(m_mutex, deadline)) {
      break;  // the deadline has passed
    }
  }
  return m_set;
}

}  // namespace zarvo
