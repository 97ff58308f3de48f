// The requests that are whole, in the order in which they became so, on
// their way from the I/O thread to the server thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "common/mutex.h"
#include "common/semaphore.h"
#include "http/request_reader.h"

namespace zarvo {

class Session;

struct WholeRequest {
  std::shared_ptr<Session> session;  // the connection that waits for the answer
  ReadOutcome outcome;               // a request or an error answer
  RequestLane lane = RequestLane::in_turn;
};

// The I/O thread's hand-off of a whole request: answered at once or queued
// for its turn. False when the server stops: the caller drops the request.
using RequestTaker = std::function<bool(WholeRequest)>;

class RequestQueue {
 public:
  RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Queues `request` behind the others. Returns false once the queue is
  // closed: the request is not taken then, and the caller drops it.
  bool push(WholeRequest request) EXCLUDES(m_lock);

  // As push, unless `limit` requests wait already or the queue is closed:
  // then false, and `request` stays with the caller.
  bool push_within(WholeRequest& request, size_t limit) EXCLUDES(m_lock);

  // The oldest request, after waiting for one; std::nullopt once the queue
  // is closed. The taker holds the answering turn until answered().
  std::optional<WholeRequest> pop() EXCLUDES(m_lock);

  // The answering turn, for a queue with one taker: whoever answers a
  // request holds it, so that requests are answered one at a time. The
  // pusher may answer a request itself instead of queueing it when no
  // request waits and none is being answered: take_turn() is true then (and
  // false once closed), and the pusher, which alone fills the queue, calls
  // answered() when done. The taker calls answered() after each pop().
  bool take_turn() EXCLUDES(m_lock);
  void answered() EXCLUDES(m_lock);

  // Refuses every request from now on and wakes pop(). Returns the requests
  // still waiting, for the caller to drop.
  std::deque<WholeRequest> close() EXCLUDES(m_lock);

 private:
  Mutex m_lock;
  // Counts what pop() may take: the server thread waits for a request with
  // one system call, not the condition variable's two.
  Semaphore m_queued;
  bool m_closed GUARDED_BY(m_lock) = false;
  bool m_answering GUARDED_BY(m_lock) = false;
  std::deque<WholeRequest> m_requests GUARDED_BY(m_lock);
};

}  // namespace zarvo
