/*
 * Sends raw request bytes to a running server over loopback and checks what comes back, or that
 * nothing does. In the fixture tests the request function echoes method, target and body, so the
 * end of an answer shows what the server read. Several tests follow an odd or unfinished client
 * with a good request, whose answer shows that serving goes on and that earlier connections have
 * been accepted. The bind test and the handler test use no fixture and make their own servers.
 */
#include "server/dashboard_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "common/windows_text.h"
#endif
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/testing/temp_dir.h"
#include "http/handler.h"
#include "http/test_http.h"
#include "server/test_server.h"

// How the server takes requests in: reading, limits and order; the bind; the
// real handler behind the socket.
namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::End;
using testing::kGoodAnswerEnd;
using testing::round_trip;
using testing::ServerTest;
using testing::UnhurriedServerTest;

TEST_F(ServerTest, AnswersOneRequestPerConnectionAndCloses) {
  start();
  EXPECT_EQ(m_server.url(), "http://127.0.0.1:" + std::to_string(m_server.port()));
  // The client asks for HTTP/1.1 and keep-alive; the answer must be HTTP/1.0 all the same.
  const std::string answer = round_trip(
      m_server.port(), "GET /x?y=1 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nGET /x?y=1 body=")) << answer;
}

TEST_F(ServerTest, BodyIsReadByContentLengthOrUntilTheClientStopsSending) {
  start();
  // Six bytes follow a Content-Length of 5, so the body ends at "hello" and the "!" is left out.
  EXPECT_TRUE(round_trip(m_server.port(), "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello!")
                  .ends_with("\r\n\r\nPOST /p body=hello"));

  Client early(m_server.port());
  // Only 2 of the 10 announced bytes come; the end of sending then makes the request whole with
  // the body "{}".
  early.send("POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n{}");
  early.finish_sending();
  EXPECT_TRUE(early.receive_all().ends_with("\r\n\r\nPOST /p body={}"));
}

TEST_F(ServerTest, BrokenRequestsGetAnErrorAnswerOrNoneAndServingGoesOn) {
  start();
  // Each request is paired with the start of its answer, where "" means a close without one. A
  // Content-Length of 1048577 is one byte more than 1 MiB and is refused before any body is sent,
  // while the 4000000 case sends its whole body and must still be able to read its 413. A blank
  // first line ends the matter even when a good request follows it.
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
      // The answers the server makes itself refuse framing as the routes' do.
      const testing::AnswerParts parts = testing::split_answer(answer);
      EXPECT_NE(parts.header("Content-Security-Policy").value_or("").find("frame-ancestors 'none'"),
                std::string::npos)
          << request;
      EXPECT_EQ(parts.header("X-Frame-Options"), "DENY") << request;
      EXPECT_EQ(parts.header("X-Content-Type-Options"), "nosniff") << request;
    }
    EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd)) << "after " << request;
  }
}

TEST_F(ServerTest, SilentOrSlowClientsAreDroppedWithoutBlockingOthers) {
  start();
  // Three ways of not finishing: no bytes at all, headers without the closing blank line, and an
  // end of sending before the first byte. The good request is answered while they are pending, and
  // each of them then reads an empty answer.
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
  start();
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<Client>(m_server.port()));
  }
  Client partial(m_server.port());
  partial.send("GET /partial HTTP/1.1\r\nHost: x\r\n");

  EXPECT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));
  // Answered long before any of them could have run out of time.
  for (const auto& client : silent) {
    // A connection that is still open has not reached the time limit, so the good answer cannot
    // have waited for these clients to be dropped.
    EXPECT_TRUE(client->still_open());
  }
  ASSERT_TRUE(partial.still_open());
  // The missing blank line makes the request whole, which shows that the part read earlier was
  // kept.
  partial.send("\r\n");
  EXPECT_TRUE(partial.receive_all().ends_with("\r\n\r\nGET /partial body="));
}

TEST_F(UnhurriedServerTest, BeyondTheLimitTheLongestSilentConnectionsAreClosed) {
  start();
  const int limit = DashboardServer::kConnectionLimit;
  Client heard_from(m_server.port());
  std::vector<std::unique_ptr<Client>> silent;
  // With a limit of 64 this makes 59 silent connections; `heard_from`, `later` and the good
  // request bring them to 62, so nothing is closed yet.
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

  // Once `later` and the first good request are gone, 60 connections remain; 10 more make 70 and
  // the last good request 71, which is 7 above 64. The first seven silent ones have been quiet
  // longest and go, while `heard_from`, though it connected before them, stays because its bytes
  // came later.
  for (size_t i = 0; i < silent.size(); ++i) {
    if (i < 7) {
      // Starts as the opposite of what is expected, so the check passes only if receive_all()
      // reports an orderly close.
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
  start();
  Client first_to_connect(m_server.port());
  Client second_to_connect(m_server.port());
  // Both requests lack only their blank line, so the order of connecting and the order of becoming
  // whole can be made to differ.
  first_to_connect.send("GET /first-to-connect HTTP/1.0\r\n");
  second_to_connect.send("GET /second-to-connect HTTP/1.0\r\n");
  ASSERT_TRUE(good_request_answer().ends_with(kGoodAnswerEnd));

  // While one request is handled, others are read, and queue in the order
  // in which they became whole.
  Client slow(m_server.port());
  slow.send("GET /wait HTTP/1.0\r\n\r\n");
  // From here the request function is held inside /wait, so the requests completed below have to
  // queue until release().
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

TEST(ServerBindTest, TakenPortFailsWithAClearMessage) {
  // `first` lives to the end of the test and so keeps the port taken.
  DashboardServer first(find_free_port());
  try {
    DashboardServer second(first.port());
    FAIL() << "a second server bound the same port";
  } catch (const std::system_error& e) {
#ifdef _WIN32
    // Windows words its error texts in the system's language, so the expected text is looked up
    // instead of written out.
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
  // 204807 bytes, no multiple of a power of two, so the last piece copied is a short one. The
  // pattern repeats every 26 bytes, so a piece of such a size that is repeated or misplaced shows
  // up as a difference.
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server reads it.
  std::ofstream(root / "big.js", std::ios::binary) << big;

  // Bound before the handler, which needs the port, is made.
  DashboardServer server(0);
  const uint16_t port = server.port();
  auto api = std::make_shared<testing::FakeDashboard>();
  api->state = "{\"n\": 1}";
  // The lambda owns the handler, which therefore lives as long as the request function does.
  server.start([handler = Handler(port, root, api)](const HttpRequest& r) {
    return handler.handle(r);
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  const testing::AnswerParts state =
      testing::split_answer(round_trip(port, "GET /api/state HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_EQ(state.status(), 200);
  EXPECT_EQ(state.body, "{\"n\": 1}");

  const testing::AnswerParts file =
      testing::split_answer(round_trip(port, "GET /big.js HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_EQ(file.header("Content-Length"), std::to_string(big.size()));
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of 200 KB.
  EXPECT_TRUE(file.body == big) << file.body.size() << " bytes";

  // The same path that gave 200 above gets 403 when the Host header names another host.
  EXPECT_EQ(testing::split_answer(
                round_trip(port, "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n"))
                .status(),
            403);
  // Stopped by hand because the destructor would run only after remove_all(), with the server's
  // threads still able to read from the directory.
  server.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace zarvo
