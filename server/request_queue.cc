/*
 * Hands requests from one thread to another through a deque guarded by a mutex, with a semaphore
 * on which pop() sleeps. A push releases the semaphore after the request is in the deque, so each
 * permit pop() gets stands for a queued request or for the close.
 */
#include "server/request_queue.h"

#include <utility>

namespace zarvo {

// The semaphore counts the requests queued, and one more for the close.
bool RequestQueue::push(WholeRequest request) {
  {
    MutexLock lock(m_lock);
    if (m_closed) {
      return false;
    }
    m_requests.push_back(std::move(request));
  }
  m_queued.release();
  return true;
}

bool RequestQueue::push_within(WholeRequest& request, size_t limit) {
  {
    MutexLock lock(m_lock);
    if (m_closed || m_requests.size() >= limit) {
      return false;
    }
    m_requests.push_back(std::move(request));
  }
  m_queued.release();
  return true;
}

std::optional<WholeRequest> RequestQueue::pop() {
  m_queued.acquire();
  MutexLock lock(m_lock);
  // Checked before the deque is touched: close() empties it but leaves the permits of earlier
  // pushes, so front() could otherwise run on an empty deque.
  if (m_closed) {
    m_queued.release();  // for the next pop()
    return std::nullopt;
  }
  WholeRequest oldest = std::move(m_requests.front());
  m_requests.pop_front();
  m_answering = true;
  return oldest;
}

bool RequestQueue::take_turn() {
  MutexLock lock(m_lock);
  if (m_closed || m_answering || !m_requests.empty()) {
    return false;
  }
  m_answering = true;
  return true;
}

void RequestQueue::answered() {
  MutexLock lock(m_lock);
  m_answering = false;
}

std::deque<WholeRequest> RequestQueue::close() {
  std::deque<WholeRequest> left;
  {
    MutexLock lock(m_lock);
    m_closed = true;
    left.swap(m_requests);
  }
  m_queued.release();
  return left;
}

}  // namespace zarvo
