/*
 * Counts open connections against a limit and keeps a list of sessions that can be dropped to make
 * room. An accept that finds the limit reached and the list empty leaves m_accept_waiting set; the
 * next closed() clears it and calls m_slot_freed. m_lock guards the count and that flag but not
 * m_reading, so calls that use the list must not overlap.
 */
#include "server/connections.h"

#include <algorithm>
#include <utility>

#include "server/session.h"

namespace zarvo {

Connections::Connections(int limit, std::function<void()> slot_freed)
    : m_limit(limit), m_slot_freed(std::move(slot_freed)) {}

void Connections::opened() {
  MutexLock lock(m_lock);
  ++m_open;
}

void Connections::closed() {
  bool accept_waiting = false;
  {
    MutexLock lock(m_lock);
    --m_open;
    accept_waiting = m_accept_waiting;
    m_accept_waiting = false;
  }
  // Called with m_lock released, so that the callback may come back into this class.
  if (accept_waiting) {
    m_slot_freed();
  }
}

bool Connections::accept_must_wait() {
  if (!m_reading.empty()) {
    return false;  // one of them makes room
  }
  // Decided under the lock that closed() takes, so that a close cannot fall
  // between the count and the wait.
  MutexLock lock(m_lock);
  m_accept_waiting = m_open >= m_limit;
  return m_accept_waiting;
}

void Connections::make_room() {
  {
    MutexLock lock(m_lock);
    if (m_open < m_limit) {
      return;
    }
  }
  if (m_reading.empty()) {
    return;
  }
  // A copy of the pointer, which keeps the session alive while drop() takes it out of the list.
  const std::shared_ptr<Session> silent_longest = *std::ranges::min_element(
      m_reading, {}, [](const std::shared_ptr<Session>& s) { return s->last_heard(); });
  silent_longest->drop();  // removes itself from m_reading
}

void Connections::add_reading(std::shared_ptr<Session> session) {
  m_reading.push_back(std::move(session));
}

void Connections::remove_reading(const Session& session) {
  std::erase_if(m_reading,
                [&session](const std::shared_ptr<Session>& s) { return s.get() == &session; });
}

void Connections::drop_reading() {
  // Swapped out first, because drop() removes the session from m_reading, which would upset a loop
  // over it.
  std::vector<std::shared_ptr<Session>> reading;
  reading.swap(m_reading);
  for (const std::shared_ptr<Session>& session : reading) {
    session->drop();
  }
}

}  // namespace zarvo
