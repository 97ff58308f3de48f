/*
 * Opens the semaphore before the thread or the handlers can use it, and closes it only after the
 * join.
 */
#include "app/signal_watcher.h"

#include "app/signal_source.h"

namespace zarvo {

SignalWatcher::SignalWatcher(std::function<void()> on_signal) : m_on_signal(std::move(on_signal)) {
  signal_source::open();
  m_thread = std::thread([this] { watch(); });
  signal_source::install();
}

SignalWatcher::~SignalWatcher() {
  signal_source::restore();
  // Set before the post, so the woken thread returns without another callback.
  m_closing = true;
  signal_source::post();
  m_thread.join();
  signal_source::close();
}

void SignalWatcher::watch() {
  while (true) {
    signal_source::wait();
    if (m_closing) {
      return;
    }
    m_on_signal();
  }
}

}  // namespace zarvo
