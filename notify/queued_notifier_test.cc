#include "notify/queued_notifier.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

// What the fake service saw, and a gate that holds its sends while closed.
class FakeDesktop {
 public:
  // Needs no signal: only opening lets a waiting send go on.
  void close_gate() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    m_gate_open = false;
  }
  void open_gate() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    m_gate_open = true;
    m_changed.signal_all();
  }
  std::vector<std::string> shown() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_shown;
  }
  // Sends held at the gate. With the gate open this reads 0, since a send counts itself up and
  // down within one hold of the lock.
  int waiting() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_waiting;
  }
  int senders_made() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_senders_made;
  }
  std::vector<std::thread::id> sender_threads() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_sender_threads;
  }

  NotificationSenderFactory factory() {
    return [this] {
      MutexLock lock(m_lock);
      ++m_senders_made;
      m_sender_threads.push_back(std::this_thread::get_id());
      return std::make_unique<Sender>(*this);
    };
  }

 private:
  class Sender : public NotificationSender {
   public:
    explicit Sender(FakeDesktop& desktop) : m_desktop(desktop) {}
    ~Sender() override {
      MutexLock lock(m_desktop.m_lock);
      m_desktop.m_sender_threads.push_back(std::this_thread::get_id());
    }
    void send(const Notification& notification) override {
      if (notification.body == "throw") {
        throw std::runtime_error("the service fell over");
      }
      m_failure = notification.body == "refused" ? SendOutcome("no service") : std::nullopt;
      if (m_failure) {
        return;
      }
      MutexLock lock(m_desktop.m_lock);
      ++m_desktop.m_waiting;
      while (!m_desktop.m_gate_open) {
        m_desktop.m_changed.wait(m_desktop.m_lock);
      }
      --m_desktop.m_waiting;
      m_desktop.m_shown.push_back(notification.title + ": " + notification.body);
    }

    SendOutcome failure() const override { return m_failure; }

   private:
    FakeDesktop& m_desktop;
    SendOutcome m_failure;
  };

  Mutex m_lock;
  CondVar m_changed;
  bool m_gate_open GUARDED_BY(m_lock) = true;
  int m_waiting GUARDED_BY(m_lock) = 0;
  int m_senders_made GUARDED_BY(m_lock) = 0;
  std::vector<std::thread::id> m_sender_threads GUARDED_BY(m_lock);  // made, then destroyed
  std::vector<std::string> m_shown GUARDED_BY(m_lock);
};

TEST(QueuedNotifier, SenderLivesOnAThreadStartedByTheFirstNotification) {
  FakeDesktop desktop;
  {
    QueuedNotifier notifier(desktop.factory());
    EXPECT_EQ(desktop.senders_made(), 0);
    notifier.notify("ZARVO Desktop", "one");
    notifier.notify("ZARVO Desktop", "two");
    EXPECT_TRUE(testing::eventually([&] { return desktop.shown().size() == 2; }));
  }
  EXPECT_EQ(desktop.shown(),
            (std::vector<std::string>{"ZARVO Desktop: one", "ZARVO Desktop: two"}));
  EXPECT_EQ(desktop.senders_made(), 1);
  const std::vector<std::thread::id> threads = desktop.sender_threads();
  // One entry comes from the factory and one from the sender's destructor, which has run by the
  // time the notifier's block ends.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
}

TEST(QueuedNotifier, NotifyNeverWaitsForTheDesktopAndDropsBeyondTheLimit) {
  testing::LogCapture log("[%l] %v");
  FakeDesktop desktop;
  desktop.close_gate();
  {
    QueuedNotifier notifier(desktop.factory());
    notifier.notify("T", "held");
    // Once this send is held the queue is empty again; without the wait "held" might still take
    // one of its places.
    ASSERT_TRUE(testing::eventually([&] { return desktop.waiting() == 1; }));
    // Sends the numbers 0 to 17. With a limit of 16, 0 to 15 wait in the queue and 16 and 17 are
    // dropped, so 17 texts are shown, "held" included, and the last is "T: 15".
    for (size_t i = 0; i < QueuedNotifier::kQueueLimit + 2; ++i) {
      notifier.notify("T", std::to_string(i));
    }
    EXPECT_TRUE(desktop.shown().empty());
    desktop.open_gate();
    // The destructor sends what was queued.
  }
  const std::vector<std::string> shown = desktop.shown();
  ASSERT_EQ(shown.size(), QueuedNotifier::kQueueLimit + 1);
  EXPECT_EQ(shown.front(), "T: held");
  EXPECT_EQ(shown.back(), "T: " + std::to_string(QueuedNotifier::kQueueLimit - 1));
  const std::string dropped =
      "[warning] Desktop notification dropped: " + std::to_string(QueuedNotifier::kQueueLimit) +
      " are waiting to be shown";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{dropped, dropped}));
}

TEST(QueuedNotifier, AFailedSendIsLoggedAndTheNextGoesOn) {
  testing::LogCapture log("[%l] %v");
  FakeDesktop desktop;
  {
    // The end of this block waits for the queued sends, so the checks below need no polling.
    QueuedNotifier notifier(desktop.factory());
    notifier.notify("T", "throw");
    notifier.notify("T", "after");
  }
  EXPECT_EQ(desktop.shown(), std::vector<std::string>{"T: after"});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[error] Desktop notification failed: the service fell over"});
}

// The outcome a waiting caller gets: the sender's own word, a throw's reason, a
// timeout while the desktop holds the send, and a sender that could not be made.
TEST(QueuedNotifier, NotifyAndWaitSaysWhetherTheDesktopTookTheNotification) {
  using namespace std::chrono_literals;
  FakeDesktop desktop;
  {
    QueuedNotifier notifier(desktop.factory());
    EXPECT_EQ(notifier.notify_and_wait("T", "shown", 2s), std::nullopt);
    EXPECT_EQ(notifier.notify_and_wait("T", "refused", 2s), SendOutcome("no service"));
    EXPECT_EQ(notifier.notify_and_wait("T", "throw", 2s), SendOutcome("the service fell over"));
    EXPECT_EQ(notifier.notify_and_wait("T", "after", 2s), std::nullopt);
    desktop.close_gate();
    EXPECT_EQ(notifier.notify_and_wait("T", "held", 50ms),
              SendOutcome("the notification service did not answer within 50 ms"));
    desktop.open_gate();
  }
  EXPECT_EQ(desktop.shown(),
            (std::vector<std::string>{"T: shown", "T: after", "T: held"}));

  testing::LogCapture log("[%l] %v");
  QueuedNotifier broken([]() -> std::unique_ptr<NotificationSender> {
    throw std::runtime_error("no bus library");
  });
  EXPECT_EQ(broken.notify_and_wait("T", "x", 2s), SendOutcome("no bus library"));
}

TEST(QueuedNotifier, NoThreadWithoutNotifications) {
  FakeDesktop desktop;
  { QueuedNotifier notifier(desktop.factory()); }
  EXPECT_EQ(desktop.senders_made(), 0);
}

}  // namespace
}  // namespace zarvo
