// The requests that may take long (history ranges, CSV, the last results),
// answered on threads of their own so that the requests of the server thread
// never wait behind them.
//
// At most kThreads of them are answered at once and kWaitingLimit wait for
// their turn; a long request beyond that is refused at once, with 503 and
// Retry-After, by the thread that hands it over.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "server/request_queue.h"

namespace zarvo {

class LongRequests {
 public:
  static constexpr int kThreads = 2;
  static constexpr size_t kWaitingLimit = 16;

  // Starts the threads, which call `answer` for each request handed over,
  // in the order of hand-over.
  explicit LongRequests(std::function<void(WholeRequest)> answer);
  ~LongRequests();  // stops
  LongRequests(const LongRequests&) = delete;
  LongRequests& operator=(const LongRequests&) = delete;

  // Hands `request` to the threads; false, with `request` left to the caller,
  // when kWaitingLimit wait already or the threads have stopped.
  bool hand_over(WholeRequest& request);

  // Drops the requests still waiting (closed without an answer) and waits
  // for those being answered. Idempotent; from any thread but its own.
  void stop();

 private:
  RequestQueue m_waiting;
  std::vector<std::thread> m_threads;
};

}  // namespace zarvo
