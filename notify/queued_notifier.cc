/*
 * Hands notifications from the calling threads to one worker thread through a bounded queue under
 * m_lock. notify() adds an entry, starts the thread if there is none and signals; run() makes the
 * sender, then takes entries one at a time and sends each with the lock released. The destructor
 * sets m_stopping, wakes the thread and joins it.
 */
#include "notify/queued_notifier.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "common/log.h"

namespace zarvo {

QueuedNotifier::QueuedNotifier(NotificationSenderFactory make_sender)
    : m_make_sender(std::move(make_sender)) {}

QueuedNotifier::~QueuedNotifier() {
  std::thread thread;
  {
    MutexLock lock(m_lock);
    m_stopping = true;
    // Taken out so that the join below runs without m_lock, which run() needs to finish.
    thread = std::move(m_thread);
  }
  m_changed.signal_all();
  if (thread.joinable()) {
    thread.join();
  }
}

void QueuedNotifier::notify(std::string_view title, std::string_view body) {
  enum class Outcome { queued, full, no_thread };
  Outcome outcome = Outcome::queued;
  std::string failure;
  {
    MutexLock lock(m_lock);
    if (m_queue.size() >= kQueueLimit) {
      outcome = Outcome::full;
    } else {
      m_queue.push_back({std::string(title), std::string(body)});
      if (!m_thread.joinable()) {
        try {
          m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
          // With the entry gone, the next notify() starts from an empty queue and tries to start
          // the thread again.
          m_queue.clear();
          outcome = Outcome::no_thread;
          failure = error.what();
        }
      }
    }
  }
  m_changed.signal();
  if (outcome == Outcome::full) {
    logger().warn("Desktop notification dropped: {} are waiting to be shown", kQueueLimit);
  } else if (outcome == Outcome::no_thread) {
    logger().error("Desktop notification dropped: cannot start the notifier thread: {}", failure);
  }
}

void QueuedNotifier::run() {
  std::unique_ptr<NotificationSender> sender;
  try {
    sender = m_make_sender();
  } catch (const std::exception& error) {
    logger().error("Desktop notifications unavailable: {}", error.what());
  }
  std::optional<std::chrono::steady_clock::time_point> give_up;
  for (;;) {
    Notification next;
    {
      MutexLock lock(m_lock);
      while (m_queue.empty() && !m_stopping) {
        m_changed.wait(m_lock);
      }
      const auto now = std::chrono::steady_clock::now();
      // The grace starts when this thread first sees the stop: a send that ends 1.5 s after the
      // stop still leaves 2 s for the queue.
      if (m_stopping && !give_up) {
        give_up = now + kStopGrace;
      }
      if (m_queue.empty() || (give_up && now >= *give_up)) {
        break;
      }
      next = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Without a sender the entries are still taken off, so the queue does not fill up for good.
    if (sender == nullptr) {
      continue;
    }
    try {
      sender->send(next);
    } catch (const std::exception& error) {
      logger().error("Desktop notification failed: {}", error.what());
    } catch (...) {
      logger().error("Desktop notification failed: {}", "unknown failure");
    }
  }
  sender.reset();
}

}  // namespace zarvo
