// A counting semaphore, for handing work from one thread to another with at
// most one system call on each side: release() calls the system only when a
// thread waits, acquire() only when the count is 0. A condition variable
// costs a third (glibc's waiter takes its mutex back marked as contended,
// and its unlock then calls the kernel), once per request on the dashboard
// server's busiest path. One file per platform, chosen by CMake:
// semaphore_posix.cc (sem_t), semaphore_windows.cc, semaphore_macos.cc
// (dispatch semaphores: macOS has no unnamed POSIX semaphores).
#pragma once

#include <memory>

namespace zarvo {

class Semaphore {
 public:
  Semaphore();  // count 0; throws std::system_error when the system has none to give
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count, waking a thread that waits in acquire().
  void release();
  // Waits until the count is above 0, then takes one off it.
  void acquire();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace zarvo
