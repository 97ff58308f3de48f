// Turns the stop signals into an orderly stop outside the signal handler:
// SIGINT and SIGTERM, and on Windows the console's control events (Ctrl+C,
// Ctrl+Break, closing the console, logging off, shutting down).
//
// The handler only posts a semaphore (async-signal-safe); a watching thread
// wakes on it and calls `on_signal` there. Installs the handlers on
// construction and restores the former ones on destruction. One instance at a
// time per process.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace zarvo {

class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void()> on_signal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch();

  std::function<void()> m_on_signal;
  std::atomic<bool> m_closing{false};
  std::thread m_thread;
};

}  // namespace zarvo
