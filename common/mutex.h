// A plain, non-recursive lock and its condition variable, with clang's
// thread-safety annotations, so that the thread-safety build (-Wthread-safety)
// checks who touches guarded members. Every lock of the program is one of
// these.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZARVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZARVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZARVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZARVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZARVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZARVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZARVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZARVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZARVO_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZARVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zarvo {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex m_mutex;
};

// Holds a Mutex for the lifetime of a scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

// A condition variable for waits under a Mutex. The mutex is named at each
// wait, so that the analysis checks the caller holds it.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Waits for a signal; `mutex` is released meanwhile. Wakes may be
  // spurious: callers test their condition in a loop, in which the analysis
  // sees the guarded members read with the mutex held.
  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
    m_changed.wait(lock);
    lock.release();
  }
  // As wait(), but returns false once `deadline` has passed.
  template <typename Clock, typename Duration>
  bool wait_until(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline)
      REQUIRES(mutex) {
    std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
    const bool signalled = m_changed.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  void signal() { m_changed.notify_one(); }
  void signal_all() { m_changed.notify_all(); }

 private:
  std::condition_variable m_changed;
};

}  // namespace zarvo
