// The thread on which a notifier talks to the desktop, so that a desktop
// that is slow to answer never holds up the thread that asks for a
// notification.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "notify/desktop_notifier.h"

namespace zarvo {

// Nothing when the service took the notification, else why not.
using SendOutcome = std::optional<std::string>;

struct Notification {
  std::string title;
  std::string body;
  // Set when someone waits for the outcome (notify_and_wait).
  std::shared_ptr<std::promise<SendOutcome>> outcome;
};

// Shows notifications on the desktop; lives on the notifier thread only.
// The seam between the notifier thread and the desktop's service, so that
// tests can stand in for the service.
class NotificationSender {
 public:
  virtual ~NotificationSender() = default;
  // Shows one notification; its failures are its own to log (never throws
  // on purpose: a throw is logged and the next notification goes on).
  virtual void send(const Notification& notification) = 0;
  // Why the last send() showed nothing, or nothing when it was shown.
  virtual SendOutcome failure() const { return std::nullopt; }
};

using NotificationSenderFactory = std::function<std::unique_ptr<NotificationSender>()>;

// A DesktopNotifier that queues notifications for a thread of its own, which
// the first notify() starts. That thread makes the sender first (so that a
// sender may own things bound to its thread, such as a window) and destroys
// it last.
class QueuedNotifier : public DesktopNotifier {
 public:
  // Notifications beyond this many waiting are dropped, with a WARNING line.
  static constexpr size_t kQueueLimit = 16;
  // Once the notifier is being destroyed, what is still queued is sent for
  // this long at most; the rest is dropped.
  static constexpr std::chrono::seconds kStopGrace{2};

  explicit QueuedNotifier(NotificationSenderFactory make_sender);
  // Waits for the thread: at most a send in progress and kStopGrace more.
  ~QueuedNotifier() override;
  QueuedNotifier(const QueuedNotifier&) = delete;
  QueuedNotifier& operator=(const QueuedNotifier&) = delete;

  void notify(std::string_view title, std::string_view body) override EXCLUDES(m_lock);
  SendOutcome notify_and_wait(std::string_view title, std::string_view body,
                              std::chrono::milliseconds timeout) override EXCLUDES(m_lock);

 private:
  // Queues `notification`; why it was dropped, or nothing.
  SendOutcome enqueue(Notification notification) EXCLUDES(m_lock);
  void run() EXCLUDES(m_lock);

  const NotificationSenderFactory m_make_sender;
  Mutex m_lock;
  CondVar m_changed;
  // Everything below is read and written only under m_lock.
  std::deque<Notification> m_queue GUARDED_BY(m_lock);
  bool m_stopping GUARDED_BY(m_lock) = false;
  std::thread m_thread GUARDED_BY(m_lock);  // started by the first notify()
};

}  // namespace zarvo
