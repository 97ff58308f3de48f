#include "server/long_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "http/answers.h"
#include "server/dashboard_server.h"
#include "server/test_server.h"

// How the server answers the requests that may take long: beside the others,
// within their own bound, and at the stop; and the quick ones, which the I/O
// thread answers itself, one request at a time all the same.
namespace zarvo {
namespace {

using testing::Client;
using testing::kClientPatience;
using testing::round_trip;

// A server whose "/hold..." requests take long: each is held until released.
// It notes the order in which requests are answered.
class LongRequestsTest : public ::testing::Test {
 protected:
  explicit LongRequestsTest(RequestLaneOf lanes = [](const HttpRequest& r) {
    return r.target.starts_with("/hold") ? RequestLane::long_running : RequestLane::in_turn;
  }) {
    m_server.start([this](const HttpRequest& r) { return answer(r); }, {}, std::move(lanes));
  }
  ~LongRequestsTest() override {
    release();
    m_server.stop();
  }

  HttpResponse answer(const HttpRequest& request) {
    {
      MutexLock lock(m_lock);
      m_answered.push_back(request.target);
    }
    if (request.target.starts_with("/hold")) {
      MutexLock lock(m_lock);
      ++m_held;
      m_changed.signal_all();
      while (!m_released) {
        m_changed.wait(m_lock);
      }
    }
    return page_answer(request.target, std::time(nullptr));
  }

  // Whether `count` held requests are being answered, within the client's patience.
  bool held(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kClientPatience;
    MutexLock lock(m_lock);
    while (m_held < count) {
      if (!m_changed.wait_until(m_lock, deadline)) {
        return m_held >= count;
      }
    }
    return true;
  }
  std::vector<std::string> answered() {
    MutexLock lock(m_lock);
    return m_answered;
  }
  void release() {
    MutexLock lock(m_lock);
    m_released = true;
    m_changed.signal_all();
  }

  std::unique_ptr<Client> send(const std::string& target) const {
    auto client = std::make_unique<Client>(m_server.port());
    client->send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return client;
  }
  std::string quick_answer() const {
    return round_trip(m_server.port(), "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  Mutex m_lock;
  CondVar m_changed;
  int m_held GUARDED_BY(m_lock) = 0;
  bool m_released GUARDED_BY(m_lock) = false;
  std::vector<std::string> m_answered GUARDED_BY(m_lock);
  DashboardServer m_server{0, DashboardServer::kDefaultTimeLimit};
};

TEST_F(LongRequestsTest, OtherRequestsAreAnsweredWhileLongOnesAreInFlight) {
  const auto first = send("/hold-1");
  const auto second = send("/hold-2");
  ASSERT_TRUE(held(2));
  EXPECT_TRUE(quick_answer().ends_with("\r\n\r\n/quick"));
  EXPECT_TRUE(first->still_open());
  EXPECT_TRUE(second->still_open());
  release();
  EXPECT_TRUE(first->receive_all().ends_with("\r\n\r\n/hold-1"));
  EXPECT_TRUE(second->receive_all().ends_with("\r\n\r\n/hold-2"));
}

TEST_F(LongRequestsTest, BeyondTheirBoundLongRequestsAreRefusedAtOnceAndTheRestAnswered) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < LongRequests::kThreads; ++i) {
    clients.push_back(send("/hold-running"));
  }
  ASSERT_TRUE(held(LongRequests::kThreads));
  for (size_t i = 0; i < LongRequests::kWaitingLimit; ++i) {
    clients.push_back(send("/hold-waiting"));
  }
  // Answered after the server thread has handed over every request before it.
  EXPECT_TRUE(quick_answer().ends_with("\r\n\r\n/quick"));

  const std::string refused = send("/hold-refused")->receive_all();
  EXPECT_TRUE(refused.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
  const std::string refused_head =
      round_trip(m_server.port(), "HEAD /hold-refused HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(refused_head.starts_with("HTTP/1.0 503 ")) << refused_head;
  EXPECT_TRUE(refused_head.ends_with("\r\n\r\n")) << refused_head;

  release();
  for (const auto& client : clients) {
    EXPECT_TRUE(client->receive_all().starts_with("HTTP/1.0 200 OK\r\n"));
  }
}

TEST_F(LongRequestsTest, StopFinishesTheLongRequestsInFlightAndDropsThoseWaiting) {
  std::vector<std::unique_ptr<Client>> running;
  for (int i = 0; i < LongRequests::kThreads; ++i) {
    running.push_back(send("/hold-running"));
  }
  ASSERT_TRUE(held(LongRequests::kThreads));
  const auto waiting = send("/hold-waiting");
  EXPECT_TRUE(quick_answer().ends_with("\r\n\r\n/quick"));  // the waiting one is handed over

  std::thread stopping([this] { m_server.stop(); });
  EXPECT_EQ(waiting->receive_all(), "");  // closed unanswered while the others still run
  release();
  stopping.join();
  for (const auto& client : running) {
    EXPECT_TRUE(client->receive_all().ends_with("\r\n\r\n/hold-running"));
  }
}

// A server whose "/hold..." requests wait their turn, each held until
// released; every other is quick.
class AnswerTurnTest : public LongRequestsTest {
 protected:
  AnswerTurnTest()
      : LongRequestsTest([](const HttpRequest& r) {
          return r.target.starts_with("/hold") ? RequestLane::in_turn : RequestLane::quick;
        }) {}
};

TEST_F(AnswerTurnTest, QuickRequestsWaitForTheOneBeingAnsweredAndKeepTheirOrder) {
  EXPECT_TRUE(round_trip(m_server.port(), "GET /quick-idle HTTP/1.0\r\n\r\n")
                  .ends_with("\r\n\r\n/quick-idle"));
  const auto slow = send("/hold-slow");
  ASSERT_TRUE(held(1));
  const auto quick = send("/quick");
  const auto broken = std::make_unique<Client>(m_server.port());
  broken->send("NOT HTTP\r\n\r\n");
  const auto queued = send("/hold-queued");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(quick->still_open());  // not answered beside the slow one
  EXPECT_TRUE(broken->still_open());
  EXPECT_EQ(answered(), (std::vector<std::string>{"/quick-idle", "/hold-slow"}));

  release();
  EXPECT_TRUE(slow->receive_all().ends_with("\r\n\r\n/hold-slow"));
  EXPECT_TRUE(quick->receive_all().ends_with("\r\n\r\n/quick"));
  EXPECT_TRUE(broken->receive_all().starts_with("HTTP/1.0 400 "));
  EXPECT_TRUE(queued->receive_all().ends_with("\r\n\r\n/hold-queued"));
  EXPECT_EQ(answered(),
            (std::vector<std::string>{"/quick-idle", "/hold-slow", "/quick", "/hold-queued"}));
}

}  // namespace
}  // namespace zarvo
