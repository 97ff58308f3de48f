/*
 * Hands notifications to one worker thread that owns the sender, so callers wait on the desktop
 * only when they ask for the outcome. enqueue fills a bounded queue under m_lock and starts the
 * worker when there is none; run sends the entries in order with the lock released. A waiting
 * caller gets its result through a promise that travels with the notification.
 */
#include "notify/queued_notifier.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/log.h"

namespace zarvo {

QueuedNotifier::QueuedNotifier(NotificationSenderFactory make_sender)
    : m_make_sender(std::move(make_sender)) {}

QueuedNotifier::~QueuedNotifier() {
  std::thread thread;
  {
    MutexLock lock(m_lock);
    m_stopping = true;
    // Joined only after the lock is released: run() needs m_lock to see m_stopping, so joining
    // while holding it would deadlock.
    thread = std::move(m_thread);
  }
  m_changed.signal_all();
  if (thread.joinable()) {
    thread.join();
  }
}

void QueuedNotifier::notify(std::string_view title, std::string_view body) {
  enqueue({std::string(title), std::string(body), nullptr});
}

SendOutcome QueuedNotifier::notify_and_wait(std::string_view title, std::string_view body,
                                            std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<std::promise<SendOutcome>>();
  std::future<SendOutcome> result = outcome->get_future();
  if (SendOutcome dropped = enqueue({std::string(title), std::string(body), std::move(outcome)})) {
    return dropped;
  }
  // A timeout ends only the wait: the notification stays queued and may still be shown later.
  if (result.wait_for(timeout) != std::future_status::ready) {
    return fmt::format("the notification service did not answer within {} ms", timeout.count());
  }
  // get() throws when the promise is destroyed unset, as happens to entries still queued when the
  // worker gives up.
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::string("the notifier stopped before the notification was sent");
  }
}

SendOutcome QueuedNotifier::enqueue(Notification notification) {
  std::string failure;
  bool no_thread = false;
  {
    MutexLock lock(m_lock);
    if (m_queue.size() >= kQueueLimit) {
      failure = fmt::format("{} are waiting to be shown", kQueueLimit);
    } else {
      m_queue.push_back(std::move(notification));
      if (!m_thread.joinable()) {
        try {
          m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
          // Nothing would drain the queue; m_thread stays empty, so the next notification tries
          // again.
          m_queue.clear();
          no_thread = true;
          failure = std::string("cannot start the notifier thread: ") + error.what();
        }
      }
    }
  }
  m_changed.signal();
  if (failure.empty()) {
    return std::nullopt;
  }
  if (no_thread) {
    logger().error("Desktop notification dropped: {}", failure);
  } else {
    logger().warn("Desktop notification dropped: {}", failure);
  }
  return failure;
}

void QueuedNotifier::run() {
  std::unique_ptr<NotificationSender> sender;
  std::string unavailable = "no notifier";
  try {
    sender = m_make_sender();
  } catch (const std::exception& error) {
    unavailable = error.what();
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
      // Set once, so the backlog still goes out until kStopGrace has passed; a send under way is
      // not cut short.
      if (m_stopping && !give_up) {
        give_up = now + kStopGrace;
      }
      if (m_queue.empty() || (give_up && now >= *give_up)) {
        break;
      }
      next = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Without a sender the loop still drains the queue, and waiting callers get the factory's
    // error.
    SendOutcome outcome = unavailable;
    if (sender != nullptr) {
      try {
        sender->send(next);
        outcome = sender->failure();
      } catch (const std::exception& error) {
        outcome = error.what();
        logger().error("Desktop notification failed: {}", error.what());
      } catch (...) {
        outcome = "unknown failure";
        logger().error("Desktop notification failed: {}", "unknown failure");
      }
    }
    if (next.outcome) {
      next.outcome->set_value(std::move(outcome));
    }
  }
  // Ended on the thread that made it, because DestroyWindow works only on the window's own thread.
  sender.reset();
}

}  // namespace zarvo
