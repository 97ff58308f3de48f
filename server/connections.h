// The open connections of one server, counted against its limit, and those
// whose request is still arriving, so that the one silent longest can make
// room for a newer connection.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/mutex.h"

namespace zarvo {

class Session;

class Connections {
 public:
  // `slot_freed` runs, on the thread that closes a connection, when the
  // accept loop waits for a free slot (see accept_must_wait()).
  Connections(int limit, std::function<void()> slot_freed);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Any thread: a session opened or closed.
  void opened() EXCLUDES(m_lock);
  void closed() EXCLUDES(m_lock);

  // The rest belongs to the I/O thread, like the sessions whose request is
  // arriving.

  // Whether the next connection must wait to be accepted: every slot is
  // taken by a connection that waits for its answer, so none can make room.
  // Then `slot_freed` runs when the next one closes.
  bool accept_must_wait() EXCLUDES(m_lock);
  // For a connection about to be opened: when every slot is taken, drops
  // the connection whose request is arriving that has been silent longest.
  void make_room() EXCLUDES(m_lock);

  // `session`'s request is arriving, until remove_reading().
  void add_reading(std::shared_ptr<Session> session);
  void remove_reading(const Session& session);
  // Drops every connection whose request is arriving: the server stops.
  void drop_reading();

 private:
  const int m_limit;
  const std::function<void()> m_slot_freed;

  Mutex m_lock;
  int m_open GUARDED_BY(m_lock) = 0;
  bool m_accept_waiting GUARDED_BY(m_lock) = false;

  std::vector<std::shared_ptr<Session>> m_reading;  // I/O thread only
};

}  // namespace zarvo
