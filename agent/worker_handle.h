// Tells when a detached worker thread has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarvo {

class WorkerHandle {
 public:
  void mark_finished();
  bool is_finished() const;
  // Returns true once the worker has ended, at the latest after `timeout`.
  bool wait_finished(std::chrono::duration<double> timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_finished_changed;
  bool m_finished = false;
};

}  // namespace zarvo
