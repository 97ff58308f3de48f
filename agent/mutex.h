// A plain, non-recursive lock with thread-safety annotations, so that a
// build with clang's -Wthread-safety checks who touches guarded members.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZARVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZARVO_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) ZARVO_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ZARVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZARVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace zarvo {

class ZARVO_THREAD_ANNOTATION(capability("mutex")) Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for the lifetime of a scope.
class ZARVO_THREAD_ANNOTATION(scoped_lockable) MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace zarvo
