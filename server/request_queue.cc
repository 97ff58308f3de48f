#include "server/request_queue.h"

#include <utility>

namespace zarvo {

bool RequestQueue::push(WholeRequest request) {
  {
    MutexLock lock(m_lock);
    if (m_closed) {
      return false;
    }
    m_requests.push_back(std::move(request));
  }
  m_changed.signal();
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
  m_changed.signal();
  return true;
}

std::optional<WholeRequest> RequestQueue::pop() {
  MutexLock lock(m_lock);
  while (!m_closed && m_requests.empty()) {
    m_changed.wait(m_lock);
  }
  if (m_closed) {
    return std::nullopt;
  }
  WholeRequest oldest = std::move(m_requests.front());
  m_requests.pop_front();
  return oldest;
}

std::deque<WholeRequest> RequestQueue::close() {
  std::deque<WholeRequest> left;
  {
    MutexLock lock(m_lock);
    m_closed = true;
    left.swap(m_requests);
  }
  m_changed.signal_all();
  return left;
}

}  // namespace zarvo
