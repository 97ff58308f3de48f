/*
 * A fixed set of threads takes whole requests from one bounded queue and passes each to the answer
 * function.
 */
#include "server/long_requests.h"

#include <optional>
#include <utility>

#include "server/session.h"

namespace zarvo {

LongRequests::LongRequests(std::function<void(WholeRequest)> answer) {
  for (int i = 0; i < kThreads; ++i) {
    m_threads.emplace_back([this, answer] {
      while (std::optional<WholeRequest> next = m_waiting.pop()) {
        answer(std::move(*next));
      }
    });
  }
}

LongRequests::~LongRequests() { stop(); }

bool LongRequests::hand_over(WholeRequest& request) {
  return m_waiting.push_within(request, kWaitingLimit);
}

void LongRequests::stop() {
  // The queue is closed before the joins, since a thread leaves its loop only when pop() gives
  // nothing.
  for (WholeRequest& waiting : m_waiting.close()) {
    waiting.session->close(Ending::orderly);
  }
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace zarvo
