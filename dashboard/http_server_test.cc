#include "dashboard/http_server.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#endif

#ifdef _WIN32
#include "common/windows_text.h"
#endif
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "http/answers.h"
#include "http/handler.h"
#include "http/test_http.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using boost::system::error_code;

// Guards every read so a server that never answers fails the test instead of
// hanging it; no correct case comes near it.
constexpr auto kClientPatience = 5s;

// How the server ended a connection.
enum class End { closed, reset };

// Wine shows a connection reset by the server now as a reset, now as an
// orderly close.
#ifdef _WIN32
constexpr bool kResetsShown = false;
#else
constexpr bool kResetsShown = true;
#endif

// A blocking loopback client on Asio's synchronous calls, each read bounded
// by the client's patience.
class Client {
 public:
  // A `receive_buffer` of other than 0 bytes keeps the server from
  // unloading much of an answer the client does not read.
  explicit Client(uint16_t port, int receive_buffer = 0) {
    m_socket.open(asio::ip::tcp::v4());
    if (receive_buffer != 0) {
      m_socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    m_socket.connect({asio::ip::address_v4::loopback(), port});
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string address() const {
    return "127.0.0.1:" + std::to_string(m_socket.local_endpoint().port());
  }

  void send(std::string_view bytes) const {
    error_code ignored;  // the server may refuse a request before it has all of it
    asio::write(m_socket, asio::buffer(bytes), ignored);
  }
  void finish_sending() const {
    error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  // Everything up to the server's close or reset; throws if the server
  // neither answers nor closes.
  std::string receive_all(End* end = nullptr) const {
    std::string bytes;
    char piece[4096];
    for (;;) {
      error_code ec;
      const size_t got = read_some(piece, sizeof piece, ec);
      if (!ec) {
        bytes.append(piece, got);
      } else if (ec == asio::error::eof || ec == asio::error::connection_reset) {
        if (end != nullptr) {
          *end = ec == asio::error::eof ? End::closed : End::reset;
        }
        return bytes;
      } else {
        throw std::runtime_error("the server neither answered nor closed: " + ec.message());
      }
    }
  }

  // At most `size` bytes of what has arrived, waiting for some.
  size_t receive_some(size_t size) const {
    std::string piece(size, '\0');
    error_code ec;
    const size_t got = read_some(piece.data(), size, ec);
    return ec ? 0 : got;
  }

  // Whether the server has neither closed nor answered the connection yet;
  // does not wait.
  bool still_open() const {
    char byte;
    error_code ec;
    m_socket.non_blocking(true, ec);
    m_socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
    error_code ignored;
    m_socket.non_blocking(false, ignored);
    return ec == asio::error::would_block;
  }

  // Whether the server resets the connection within the client's patience;
  // reads nothing meanwhile.
  bool reset_without_reading() const {
#ifdef _WIN32
    // WSAPoll needs an event to wait for: the answer's bytes are there at
    // once, so it is asked again until the reset shows.
    const auto deadline = std::chrono::steady_clock::now() + kClientPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      WSAPOLLFD watched{m_socket.native_handle(), POLLRDNORM, 0};
      if (WSAPoll(&watched, 1, 50) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
#else
    pollfd watched{.fd = m_socket.native_handle(), .events = 0, .revents = 0};  // errors only
    const int ready = ::poll(&watched, 1, static_cast<int>(kClientPatience.count() * 1000));
    return ready == 1 && (watched.revents & POLLERR) != 0;
#endif
  }

 private:
  size_t read_some(char* into, size_t size, error_code& ec) const {
    size_t got = 0;
    bool done = false;
    m_socket.async_read_some(asio::buffer(into, size), [&](error_code result, size_t count) {
      ec = result;
      got = count;
      done = true;
    });
    m_io.restart();
    m_io.run_for(kClientPatience);
    if (!done) {
      m_socket.cancel();
      m_io.restart();
      m_io.run();
      ec = asio::error::timed_out;
    }
    return got;
  }

  mutable asio::io_context m_io;
  mutable asio::ip::tcp::socket m_socket{m_io};
};

std::string round_trip(uint16_t port, std::string_view request) {
  Client client(port);
  client.send(request);
  return client.receive_all();
}

constexpr size_t kBigAnswerSize = 16 * 1024 * 1024;  // beyond what socket buffers hold
constexpr size_t kMediumAnswerSize = 6 * 1024 * 1024;

// Answers every request with a page that echoes it, and notes the targets in
// the order it handles them. "/boom" throws, "/wait" blocks until released,
// "/big" and "/medium" answer kBigAnswerSize and kMediumAnswerSize bytes, and
// "/short-file" announces a longer file than it gives.
class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(std::chrono::milliseconds time_limit = 300ms)
      : m_server{0, [this](const HttpRequest& r) { return echo(r); }, time_limit} {}
  // A failed test must not leave the server waiting for "/wait" for ever.
  ~ServerTest() override {
    release();
    m_server.stop();
  }

  HttpResponse echo(const HttpRequest& request) {
    {
      std::lock_guard lock(m_lock);
      m_handled.push_back(request.target);
    }
    if (request.target == "/boom") {
      throw std::runtime_error("handler exploded");
    }
    if (request.target == "/wait") {
      m_entered.set_value();
      m_released_seen.wait();
    }
    if (request.target == "/big") {
      return page_answer(std::string(kBigAnswerSize, 'x'), std::time(nullptr));
    }
    if (request.target == "/medium") {
      return page_answer(std::string(kMediumAnswerSize, 'x'), std::time(nullptr));
    }
    if (request.target == "/short-file") {
      return file_answer("text/plain", 100000, 0, std::make_unique<std::istringstream>("short"),
                         std::time(nullptr));
    }
    return page_answer(request.method + " " + request.target + " body=" + request.body,
                       std::time(nullptr));
  }

  std::string good_request_answer() const {
    return round_trip(m_server.port(), "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  // Whether "/wait" is being handled, within the client's patience.
  bool wait_entered() {
    return m_entered_seen.wait_for(kClientPatience) == std::future_status::ready;
  }
  void release() {
    std::call_once(m_released, [this] { m_release.set_value(); });
  }
  std::vector<std::string> handled() {
    std::lock_guard lock(m_lock);
    return m_handled;
  }

  std::mutex m_lock;
  std::vector<std::string> m_handled;
  std::promise<void> m_entered;
  std::future<void> m_entered_seen = m_entered.get_future();
  std::promise<void> m_release;
  std::shared_future<void> m_released_seen = m_release.get_future().share();
  std::once_flag m_released;
  DashboardServer m_server;
};

// With the time limit of the program, so that no connection runs out of
// time while a test looks at it.
class UnhurriedServerTest : public ServerTest {
 protected:
  UnhurriedServerTest() : ServerTest(DashboardServer::kDefaultTimeLimit) {}
};

const std::string kGoodAnswerEnd = "\r\n\r\nGET /ok body=";

TEST_F(ServerTest, AnswersOneRequestPerConnectionAndCloses) {
  m_server.start();
  EXPECT_EQ(m_server.url(), "http://127.0.0.1:" + std::to_string(m_server.port()));
  const std::string answer = round_trip(
      m_server.port(), "GET /x?y=1 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nGET /x?y=1 body=")) << answer;
}

TEST_F(ServerTest, BodyIsReadByContentLengthOrUntilTheClientStopsSending) {
  m_server.start();
  EXPECT_TRUE(round_trip(m_server.port(), "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello!")
                  .ends_with("\r\n\r\nPOST /p body=hello"));

  Client early(m_server.port());
  early.send("POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n{}");
  early.finish_sending();
  EXPECT_TRUE(early.receive_all().ends_with("\r\n\r\nPOST /p body={}"));
}

TEST_F(ServerTest, BrokenRequestsGetAnErrorAnswerOrNoneAndServingGoesOn) {
  m_server.start();
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.0 505 "},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.0 505 "},
      {"GET / HTTP/3.1\r\n\r\n", "HTTP/1.0 505 "},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.0 400 "},
      {"GET /\r\n\r\n", "HTTP/1.0 400 "},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.0 400 "},
      {"GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "HTTP/1.0 400 "},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.0 431 "},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "HTTP/1.0 413 "},
      {"POST / HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n" + std::string(4000000, 'x'),
       "HTTP/1.0 413 "},
      {"\r\n", ""},
      {"\r\nGET /ok HTTP/1.0\r\n\r\n", ""},
      {" \r\n", ""},
      {"POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", ""},  // no body to act on
  };
  for (const auto& [request, expected_start] : cases) {
    const std::string answer = round_trip(m_server.port(), request);
    if (expected_start.empty()) {
      EXPECT_EQ(answer, "") << request;
    } else {
      EXPECT_TRUE(answer.starts_with(expected_start)) << request << "\n→ " << answer;
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << request;
    }
    EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd)) << "after " << request;
  }
}

TEST_F(ServerTest, SilentOrSlowClientsAreDroppedWithoutBlockingOthers) {
  m_server.start();
  Client silent(m_server.port());
  Client slow(m_server.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n");
  Client closing(m_server.port());
  closing.finish_sending();

  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));
  EXPECT_EQ(silent.receive_all(), "");
  EXPECT_EQ(slow.receive_all(), "");
  EXPECT_EQ(closing.receive_all(), "");
}

TEST_F(UnhurriedServerTest, ClientsThatHaveNotSentTheirWholeRequestDelayNobody) {
  m_server.start();
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<Client>(m_server.port()));
  }
  Client partial(m_server.port());
  partial.send("GET /partial HTTP/1.1\r\nHost: x\r\n");

  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));
  // Answered long before any of them could have run out of time.
  for (const auto& client : silent) {
    EXPECT_TRUE(client->still_open());
  }
  ASSERT_TRUE(partial.still_open());
  partial.send("\r\n");
  EXPECT_TRUE(partial.receive_all().ends_with("\r\n\r\nGET /partial body="));
}

TEST_F(UnhurriedServerTest, BeyondTheLimitTheLongestSilentConnectionsAreClosed) {
  m_server.start();
  const int limit = DashboardServer::kConnectionLimit;
  Client heard_from(m_server.port());
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < limit - 5; ++i) {
    silent.push_back(std::make_unique<Client>(m_server.port()));
  }
  Client later(m_server.port());
  ASSERT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));  // all of them accepted
  // The oldest connection becomes the last one the server heard from. The
  // server reads the connections in the order their bytes come, so once
  // `later` is answered, it has read these.
  heard_from.send("GET /heard HTTP/1.1\r\n");
  later.send("GET /later HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(later.receive_all().ends_with("\r\n\r\nGET /later body="));

  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<Client>(m_server.port()));
  }
  // limit + 6 connections, then one more with a request: 7 had to go.
  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));

  for (size_t i = 0; i < silent.size(); ++i) {
    if (i < 7) {
      End end = End::reset;
      EXPECT_EQ(silent[i]->receive_all(&end), "") << "connection " << i;
      EXPECT_EQ(end, End::closed) << "connection " << i;
    } else {
      EXPECT_TRUE(silent[i]->still_open()) << "connection " << i;
    }
  }
  ASSERT_TRUE(heard_from.still_open());
  heard_from.send("\r\n");
  EXPECT_TRUE(heard_from.receive_all().ends_with("\r\n\r\nGET /heard body="));
}

TEST_F(UnhurriedServerTest, RequestsAreHandledInTheOrderTheyBecameWhole) {
  m_server.start();
  Client first_to_connect(m_server.port());
  Client second_to_connect(m_server.port());
  first_to_connect.send("GET /first-to-connect HTTP/1.0\r\n");
  second_to_connect.send("GET /second-to-connect HTTP/1.0\r\n");
  ASSERT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));

  // While one request is handled, others are read, and queue in the order
  // in which they became whole.
  Client slow(m_server.port());
  slow.send("GET /wait HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(wait_entered());
  second_to_connect.send("\r\n");
  first_to_connect.send("\r\n");
  Client last(m_server.port());
  last.send("GET /last HTTP/1.0\r\n\r\n");
  release();

  EXPECT_TRUE(slow.receive_all().ends_with("\r\n\r\nGET /wait body="));
  EXPECT_TRUE(second_to_connect.receive_all().ends_with("GET /second-to-connect body="));
  EXPECT_TRUE(first_to_connect.receive_all().ends_with("GET /first-to-connect body="));
  EXPECT_TRUE(last.receive_all().ends_with("GET /last body="));
  EXPECT_EQ(handled(), (std::vector<std::string>{"/ok", "/wait", "/second-to-connect",
                                                 "/first-to-connect", "/last"}));
}

TEST_F(ServerTest, AnAnswerTheClientStopsTakingEndsWithAReset) {
#ifdef _WIN32
  // Winsock does not tell how much of an answer the client has taken, so the
  // server there measures progress by the socket becoming writable, which
  // Wine reports too late for this test's 0.3 s limit (and shows a reset as
  // an orderly close).
  GTEST_SKIP() << "progress of a slow reader is measured on Linux only";
#endif
  m_server.start();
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
  m_server.start();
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
  m_server.start();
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
  m_server.start();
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
  m_server.start();
  auto stopped = std::async(std::launch::async, [this] { m_server.stop(); });
  EXPECT_EQ(stopped.wait_for(kClientPatience), std::future_status::ready);
  m_server.stop();  // again: nothing left to do
}

TEST_F(ServerTest, StopLetsTheRequestInProgressFinish) {
  m_server.start();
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

TEST(ServerBindTest, TakenPortFailsWithAClearMessage) {
  const auto nothing = [](const HttpRequest&) { return HttpResponse{}; };
  DashboardServer first(find_free_port(), nothing);
  try {
    DashboardServer second(first.port(), nothing);
    FAIL() << "a second server bound the same port";
  } catch (const std::system_error& e) {
#ifdef _WIN32
    const std::string cause = windows_error_text(WSAEADDRINUSE);
#else
    const std::string cause = "Address already in use";
#endif
    EXPECT_EQ(std::string(e.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": " + cause);
  }
}

// The real handler behind the real socket: state, page file and a file
// larger than one piece of the server's copy loop.
TEST(ServerWithHandlerTest, ServesStateAndFilesThroughTheSocket) {
  const fs::path root = testing::make_temp_dir("zarvo-server-");
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  std::ofstream(root / "big.js", std::ios::binary) << big;

  const uint16_t port = find_free_port();
  Handler handler(HandlerContext{
      .port = port, .resource_dir = root, .state_json = [] { return std::string("{\"n\": 1}"); }});
  DashboardServer server(port, [&handler](const HttpRequest& r) { return handler.handle(r); });
  server.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  const testing::AnswerParts state =
      testing::split_answer(round_trip(port, "GET /api/state HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_EQ(state.status(), 200);
  EXPECT_EQ(state.body, "{\"n\": 1}");

  const testing::AnswerParts file =
      testing::split_answer(round_trip(port, "GET /big.js HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_EQ(file.header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(file.body == big) << file.body.size() << " bytes";

  EXPECT_EQ(testing::split_answer(
                round_trip(port, "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n"))
                .status(),
            403);
  server.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace zarvo
