/*
 * Keeps a one-way flag under a mutex: setting it wakes every thread blocked in the timed wait,
 * which rechecks the flag and so ignores spurious wake-ups.
 */
#include "agent/worker_handle.h"

namespace zarvo {

void WorkerHandle::mark_finished() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
  }
  m_finished_changed.notify_all();
}

bool WorkerHandle::is_finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

bool WorkerHandle::wait_finished(std::chrono::duration<double> timeout) const {
  std::unique_lock lock(m_mutex);
  return m_finished_changed.wait_for(
      lock, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
      [this] { return m_finished; });
}

}  // namespace zarvo
