#include "agent/event.h"

namespace zarvo {

void Event::set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_changed.notify_all();
}

void Event::clear() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool Event::is_set() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

void Event::wait() const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_set; });
}

bool Event::wait_for(std::chrono::duration<double> timeout) const {
  std::unique_lock lock(m_mutex);
  if (!(timeout > std::chrono::duration<double>::zero())) {  // also catches NaN
    return m_set;
  }
  // A huge or infinite time-out waits without end rather than overflowing.
  const auto limit = std::chrono::hours(24 * 365);
  if (timeout >= limit) {
    lock.unlock();
    wait();
    return true;
  }
  return m_changed.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
                            [this] { return m_set; });
}

}  // namespace zarvo
