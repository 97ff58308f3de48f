#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "server/dashboard_server.h"
#include "server/test_server.h"

// How the server's answers go out, or are abandoned, and how it stops.
namespace zarvo {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::End;
using testing::kBigAnswerSize;
using testing::kClientPatience;
using testing::kGoodAnswerEnd;
using testing::kMediumAnswerSize;
using testing::kResetsShown;
using testing::round_trip;
using testing::ServerTest;

TEST_F(ServerTest, AnAnswerTheClientStopsTakingEndsWithAReset) {
#ifdef _WIN32
  // Winsock does not tell how much of an answer the client has taken, so the
  // server there measures progress by the socket becoming writable, which
  // Wine reports too late for this test's 0.3 s limit (and shows a reset as
  // an orderly close).
  GTEST_SKIP() << "progress of a slow reader is measured on Linux only";
#endif
  start();
  Client client(m_server.port(), 4096);
  client.send("GET /big HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(client.receive_some(1) == 1);  // the answer has begun
  ::testing::internal::CaptureStderr();
  const bool reset = client.reset_without_reading();
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reset);
  End end = End::closed;
  EXPECT_LT(client.receive_all(&end).size(), kBigAnswerSize);
  EXPECT_EQ(end, End::reset);
  EXPECT_NE(report.find("took none of the answer for 0.3 s"), std::string::npos) << report;
  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));
}

TEST_F(ServerTest, AClientThatTakesTheAnswerSlowlyButSteadilyGetsAllOfIt) {
#ifdef _WIN32
  // Winsock does not tell how much of an answer the client has taken, so the
  // server there measures progress by the socket becoming writable, which
  // Wine reports too late for this test's 0.3 s limit (and shows a reset as
  // an orderly close).
  GTEST_SKIP() << "progress of a slow reader is measured on Linux only";
#endif
  start();
  Client client(m_server.port(), 64 * 1024);
  client.send("GET /medium HTTP/1.0\r\n\r\n");
  // A few MB a second: several times the time limit in all, but never near
  // it without taking bytes.
  size_t taken = 0;
  for (size_t got = 1; got > 0; taken += got) {
    got = client.receive_some(64 * 1024);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(taken, kMediumAnswerSize);
}

TEST_F(ServerTest, AFileThatEndsEarlyEndsItsAnswerWithAReset) {
  start();
  ::testing::internal::CaptureStderr();
  Client client(m_server.port());
  client.send("GET /short-file HTTP/1.0\r\n\r\n");
  End end = End::closed;
  client.receive_all(&end);
  const std::string report = ::testing::internal::GetCapturedStderr();
  if (kResetsShown) {
    EXPECT_EQ(end, End::reset);
  }
  EXPECT_NE(report.find("the file ended before its announced length"), std::string::npos) << report;
}

TEST_F(ServerTest, FailingHandlerAbandonsTheRequestAndReportsTheClient) {
  start();
  ::testing::internal::CaptureStderr();
  std::string answer;
  std::string client_address;
  {
    Client client(m_server.port());
    client_address = client.address();
    client.send("GET /boom HTTP/1.0\r\n\r\n");
    answer = client.receive_all();
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "");
  EXPECT_NE(report.find(client_address), std::string::npos) << report;
  EXPECT_NE(report.find("handler exploded"), std::string::npos) << report;
  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));
}

TEST_F(ServerTest, StopEndsAnIdleLoop) {
  start();
  auto stopped = std::async(std::launch::async, [this] { m_server.stop(); });
  EXPECT_EQ(stopped.wait_for(kClientPatience), std::future_status::ready);
  m_server.stop();  // again: nothing left to do
}

TEST_F(ServerTest, StopLetsTheRequestInProgressFinish) {
  start();
  auto answer = std::async(std::launch::async, [this] {
    return round_trip(m_server.port(), "GET /wait HTTP/1.0\r\n\r\n");
  });
  ASSERT_TRUE(wait_entered());
  auto stopped = std::async(std::launch::async, [this] { m_server.stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  release();
  EXPECT_TRUE(answer.get().ends_with("\r\n\r\nGET /wait body="));
  stopped.get();
}

}  // namespace
}  // namespace zarvo
