#include "dashboard/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>

#include "dashboard/answers.h"
#include "dashboard/handler.h"
#include "dashboard/test_http.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Guards every read so a server that never answers fails the test instead of
// hanging it; no correct case comes near it.
constexpr auto kClientPatience = 5s;

// A blocking loopback client.
class Client {
 public:
  explicit Client(uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval patience{.tv_sec = kClientPatience.count(), .tv_usec = 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::system_error(errno, std::system_category(), "connect");
    }
  }
  ~Client() { ::close(m_fd); }

  std::string address() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return;  // the server may refuse a request before it has all of it
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }
  void finish_sending() const { ::shutdown(m_fd, SHUT_WR); }

  // Everything up to the server's close; throws if the server neither
  // answers nor closes.
  std::string receive_all() const {
    std::string bytes;
    char piece[4096];
    for (;;) {
      const ssize_t got = ::recv(m_fd, piece, sizeof piece, 0);
      if (got > 0) {
        bytes.append(piece, static_cast<size_t>(got));
      } else if (got == 0 || errno == ECONNRESET) {
        return bytes;
      } else {
        throw std::runtime_error("the server neither answered nor closed");
      }
    }
  }

 private:
  int m_fd;
};

std::string round_trip(uint16_t port, std::string_view request) {
  Client client(port);
  client.send(request);
  return client.receive_all();
}

// Answers every request with a page that echoes it; "/boom" throws and
// "/wait" blocks until released.
class ServerTest : public ::testing::Test {
 protected:
  HttpResponse echo(const HttpRequest& request) {
    if (request.target == "/boom") {
      throw std::runtime_error("handler exploded");
    }
    if (request.target == "/wait") {
      m_entered.set_value();
      m_release.get_future().wait();
    }
    return page_answer(request.method + " " + request.target + " body=" + request.body,
                       std::time(nullptr));
  }

  std::string good_request_answer() const {
    return round_trip(m_server.port(), "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  std::promise<void> m_entered;
  std::promise<void> m_release;
  DashboardServer m_server{0, [this](const HttpRequest& r) { return echo(r); }, 300ms};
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
      {"POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "HTTP/1.0 400 "},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.0 431 "},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "HTTP/1.0 413 "},
      {"POST / HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n" + std::string(4000000, 'x'),
       "HTTP/1.0 413 "},
      {"\r\n", ""},
      {"\r\nGET /ok HTTP/1.0\r\n\r\n", ""},
      {" \r\n", ""},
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
  m_entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [this] { m_server.stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  m_release.set_value();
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
    EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                                         ": Address already in use");
  }
}

// The real handler behind the real socket: state, page file and a file
// larger than one piece of the server's copy loop.
TEST(ServerWithHandlerTest, ServesStateAndFilesThroughTheSocket) {
  std::string pattern = (fs::temp_directory_path() / "zarvo-server-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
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
