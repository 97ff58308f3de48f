// The libcurl transport, driven through the client against HTTP servers on
// 127.0.0.1 that these tests run themselves; nothing else is contacted.
#include "inference/curl_transport.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "inference/inference_client.h"

namespace zarvo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Closes the socket when it goes.
class Socket {
 public:
  // Takes ownership of `fd`. A negative value is allowed and is never closed, so the result of a
  // failed accept can be wrapped first and checked afterwards.
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  // A copy would close the same number twice, and the second close could hit a descriptor that
  // another thread has opened in the meantime.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// A TCP socket bound to a free port of 127.0.0.1.
int bound_socket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one; getsockname then writes the chosen
  // port back into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind a socket on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

std::string base_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// What the server writes back, and whether it then keeps the connection open
// without another byte until the client leaves or the server stops.
struct Reply {
  // Sent exactly as given, status line and blank line included; an empty string sends nothing at
  // all.
  std::string bytes;
  bool then_hold = false;
};

// Serves one connection at a time on 127.0.0.1: reads the request whole,
// keeps its bytes, writes the reply that `answer` makes of it and closes.
// Raw sockets keep the exact bytes in view.
class LoopbackServer {
 public:
  using Answer = std::function<Reply(const std::string& request)>;

  // listener() also fills in m_port. The thread starts in the body, not in the initializer list,
  // because serve() uses members declared after m_thread, such as m_lock.
  explicit LoopbackServer(Answer answer) : m_answer(std::move(answer)), m_listener(listener()) {
    m_thread = std::thread([this] { serve(); });
  }
  // The flag has to be set before the join: serve() leaves only when wait_readable sees it, at
  // most about 20 ms later when idle. The join also keeps the thread from outliving the members it
  // uses.
  ~LoopbackServer() {
    m_stop = true;
    m_thread.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return base_address(m_port); }
  int port() const { return m_port; }
  int connections() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
  }
  // Returns a copy, since the server thread may append to the vector as soon as the lock is
  // released.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }

 private:
  int listener() {
    const int fd = bound_socket(&m_port);
    listen(fd, 8);
    return fd;
  }

  // False once the server is stopping.
  bool wait_readable(int fd) const {
    // Polls in slices of 20 ms so that m_stop is noticed even if nothing ever arrives. A hang-up
    // or socket error also ends the poll with a positive count; the recv that follows then reports
    // it.
    while (!m_stop) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 20) > 0) {
        return true;
      }
    }
    return false;
  }

  // Appends what arrives; false when the peer left or the server stops.
  bool receive(int fd, std::string& data) const {
    char buffer[4096];
    // Waiting first keeps recv from blocking on a silent client, which would hold up the
    // destructor's join.
    if (!wait_readable(fd)) {
      return false;
    }
    const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) {
      return false;
    }
    data.append(buffer, static_cast<size_t>(count));
    return true;
  }

  // Reads up to the blank line, then as many body bytes as Content-Length announces. If the client
  // leaves early or the server stops, the result is whatever had arrived by then.
  std::string read_request(int fd) const {
    std::string data;
    size_t head_end;
    // The whole buffer is searched again after each read, because the four bytes of the terminator
    // may be split between two reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(fd, data)) {
        return data;
      }
    }
    // Only this copy is lower-cased, to find the field whatever its case; `data` keeps the bytes
    // as they were sent.
    std::string head = data.substr(0, head_end);
    for (char& c : head) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break ties the match to the start of a line. The pattern is 17 characters
    // long, so the number is parsed from `field + 17`; stoul skips the space before it and stops
    // at the next line break.
    const size_t field = head.find("\r\ncontent-length:");
    const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
    // The 4 is the blank line after the head: with head_end at 200 and a length of 46, reading
    // goes on until 250 bytes are in. The body of the loop is empty because receive() does the
    // appending.
    while (data.size() < head_end + 4 + length && receive(fd, data)) {
    }
    return data;
  }

  void serve() {
    while (wait_readable(m_listener.fd())) {
      // Lives for one pass of the loop, so the connection is closed before the next one is
      // accepted.
      Socket connection(accept(m_listener.fd(), nullptr, nullptr));
      if (connection.fd() < 0) {
        continue;
      }
      {
        // Each lock covers a single update and is not held while reading or answering, so a test
        // asking for counts never waits for a slow client.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_connections;
      }
      const std::string request = read_request(connection.fd());
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before the reply is written, so a test that has received its answer is sure to
        // find the request here.
        m_requests.push_back(request);
      }
      const Reply reply = m_answer(request);
      const std::string& bytes = reply.bytes;
      // send may take only part of the bytes. MSG_NOSIGNAL turns a write to a client that has left
      // into an error return; the default SIGPIPE would end the whole test process.
      for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count =
            send(connection.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
          break;
        }
        sent += static_cast<size_t>(count);
      }
      std::string ignored;
      // Discards anything further until the client closes or the server stops. Without then_hold
      // the condition fails at once and the connection closes.
      while (reply.then_hold && receive(connection.fd(), ignored)) {
      }
    }
  }

  Answer m_answer;
  // Must stay declared before m_listener: members are initialized in declaration order, and a
  // later `= 0` would wipe out the port that listener() has stored.
  int m_port = 0;
  Socket m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_lock;
  int m_connections = 0;                // guarded by m_lock
  std::vector<std::string> m_requests;  // guarded by m_lock
};

// Each line in `more_headers` must bring its own line break. For "302 Found", "moved" and a
// Location line, the reply carries Content-Length: 5, then the Location, then Connection: close.
Reply answer(std::string_view status_line, std::string_view body,
             std::string_view more_headers = "") {
  return {std::string("HTTP/1.1 ") + std::string(status_line) +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
          std::string(more_headers) + "Connection: close\r\n\r\n" + std::string(body)};
}

struct ReceivedRequest {
  std::string line;
  std::vector<std::string> headers;
  std::string body;
};

// Cuts the head at its line breaks: the first piece becomes `line`, each later one a new entry in
// `headers`. The last header has no line break left after it, so it is added after the loop.
// Without a blank line everything counts as head and the body is empty.
ReceivedRequest split_request(const std::string& raw) {
  ReceivedRequest request;
  const size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  request.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t start = 0;
  for (size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    (request.line.empty() ? request.line : request.headers.emplace_back()) =
        head.substr(start, end - start);
  }
  (request.line.empty() ? request.line : request.headers.emplace_back()) = head.substr(start);
  return request;
}

class CurlTransportTest : public ::testing::Test {
 protected:
  // A proxy named in the environment would receive the requests meant for the loopback servers.
  // This runs once, before any test of the suite has started a server thread that could be reading
  // the environment.
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
  }

  CurlTransport transport;
};

TEST_F(CurlTransportTest, SendsExactlyTheRequestLineHeadersAndBody) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  // The expected body shows what becomes of this reading: `_ts` is left out and the integer 512
  // goes out as 512.0, 46 bytes in all.
  const JsonObject reading{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}, {"_ts", 1.5}};
  // A key in Latin-1 beyond ASCII goes out as its Latin-1 bytes.
  EXPECT_EQ(send_inference(transport, server.base(), "s\xC3\xA9same", "voltmere", &reading),
            Json(JsonObject{}));
  EXPECT_EQ(prewarm(transport, server.base(), "s\xC3\xA9same"), Json(JsonObject{}));

  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 2u);
  // One connection per exchange: the second request must not reuse the first one's.
  EXPECT_EQ(server.connections(), 2);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());

  const ReceivedRequest analysis = split_request(raw[0]);
  EXPECT_EQ(analysis.line, "POST /v1/voltmere/analyze HTTP/1.1");
  // The match is exhaustive, so an Accept or Expect header added by libcurl would fail it too.
  EXPECT_THAT(analysis.headers,
              UnorderedElementsAre(host, "Content-Type: application/json", "X-API-Key: s\xE9same",
                                   "User-Agent: zarvo-desktop/1.2.0", "Content-Length: 46"));
  EXPECT_EQ(analysis.body, R"({"cpu_percent": 12.5, "net_bytes_sent": 512.0})");

  const ReceivedRequest status = split_request(raw[1]);
  EXPECT_EQ(status.line, "GET /v1/compute/status HTTP/1.1");
  EXPECT_THAT(status.headers, UnorderedElementsAre(host, "X-API-Key: s\xE9same",
                                                   "User-Agent: zarvo-desktop/1.2.0"));
  EXPECT_EQ(status.body, "");
}

TEST_F(CurlTransportTest, ABlankKeyIsSentRatherThanDropped) {
  // libcurl would read "X-API-Key: " as "leave the header out".
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  for (const char* key : {"", "  "}) {
    prewarm(transport, server.base(), key);
  }
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 2u);
  for (const std::string& request : raw) {
    // header_list writes a blank value as "X-API-Key;", which libcurl sends as the bare name and
    // colon. The two spaces of the second key therefore do not arrive.
    EXPECT_THAT(split_request(request).headers, Contains("X-API-Key:")) << request;
  }
}

TEST_F(CurlTransportTest, TheServiceGoesIntoThePathAsWritten) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  // Without CURLOPT_PATH_AS_IS libcurl would fold "a/../b" into "b" and request /v1/infer/b.
  send_inference(transport, server.base(), "key", "a/../b", nullptr);
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(split_request(raw[0]).line, "POST /v1/infer/a/../b HTTP/1.1");
}

TEST_F(CurlTransportTest, FollowsRedirectsAndJudgesOnlyTheFinalAnswer) {
  LoopbackServer server([](const std::string& request) {
    if (request.starts_with("GET /v1/compute/status ")) {
      // The relative Location is resolved against the address just requested. The "moved" body
      // makes on_body stop the transfer, which send_hop must accept as a normal end and not report
      // as a failed write.
      return answer("302 Found", "moved", "Location: /status-now\r\n");
    }
    if (request.starts_with("GET /status-now ")) {
      return answer("200 OK", R"({"ready": true})");
    }
    if (request.starts_with("POST /v1/voltmere/analyze ")) {
      return answer("307 Temporary Redirect", "moved", "Location: /analyze-here\r\n");
    }
    // Reached by the redirected POST to /analyze-here, so the final answer of the analysis is an
    // error whose body has to show up in the result.
    return answer("500 Internal Server Error", "busy");
  });
  EXPECT_EQ(prewarm(transport, server.base(), "key"), Json(JsonObject{{"ready", true}}));
  EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr),
            Json(JsonObject{{"error", 500}, {"detail", "busy"}}));
  const std::vector<std::string> raw = server.requests();
  // Two hops for each call: entries 0 and 1 belong to prewarm, 2 and 3 to the analysis. A 307
  // keeps method and body, hence the POST with "{}" in entry 3.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(split_request(raw[3]).line, "POST /analyze-here HTTP/1.1");
  EXPECT_EQ(split_request(raw[3]).body, "{}");
}

TEST_F(CurlTransportTest, ErrorStatusBodyIsReadForTheAnalysisOnly) {
  // The body stops short of its Content-Length, so only a reader of it waits.
  LoopbackServer server([](const std::string&) {
    // Sends 9 of the 100 announced bytes and then holds the connection, so the remaining 91 never
    // come.
    return Reply{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\ntry later", true};
  });
  const auto timeout = std::chrono::milliseconds(300);
  // prewarm has to report the status without waiting for the missing bytes, whereas the analysis
  // below waits for them until the stall limit ends it.
  EXPECT_EQ(prewarm(transport, server.base(), "key", timeout),
            Json(JsonObject{{"error", "the service answered with HTTP status 503"}}));
  EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr, timeout),
            Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + server.base() +
                                          "/v1/voltmere/analyze"}}));
}

TEST_F(CurlTransportTest, ARefusedConnectionIsAnErrorNamingThePort) {
  int port = 0;
  // Has to stay open during the call: it keeps the port reserved, so no other process can start
  // listening on it.
  Socket closed(bound_socket(&port));  // bound, not listening: connections are refused
  const Json result = send_inference(transport, base_address(port), "key", "voltmere", nullptr);
  ASSERT_TRUE(result.is_object());
  ASSERT_EQ(result.as_object().size(), 1u);
  const Json* error = result.as_object().find("error");
  ASSERT_TRUE(error != nullptr && error->is_text());
  // The text comes from libcurl's error buffer, whose wording differs between releases, so only
  // the port is checked.
  EXPECT_THAT(error->as_text(), HasSubstr("port " + std::to_string(port)));
}

TEST_F(CurlTransportTest, AServerThatNeverAnswersTimesOut) {
  // The request is read in full but no byte goes back, so connecting succeeds and it is the stall
  // limit of ProgressWatch that ends the exchange.
  LoopbackServer server([](const std::string&) { return Reply{"", true}; });
  const auto timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr, timeout),
            Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + server.base() +
                                          "/v1/voltmere/analyze"}}));
  // A time-out is not followed by a second attempt.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CurlTransportTest, AConnectionThatIsNeverAcceptedTimesOut) {
  int port = 0;
  Socket listener(bound_socket(&port));
  listen(listener.fd(), 0);
  // Fills the accept queue, so the kernel drops the next handshake unanswered.
  Socket occupant(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // If this connection failed, the queue would still have room and the test would no longer
  // exercise an unanswered handshake.
  ASSERT_EQ(connect(occupant.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  const auto timeout = std::chrono::milliseconds(300);
  // Either libcurl's connect time-out or the stall check may fire first; describe_failure words
  // both alike, so the expected text holds in both cases.
  EXPECT_EQ(prewarm(transport, base_address(port), "key", timeout),
            Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + base_address(port) +
                                          "/v1/compute/status"}}));
}

TEST_F(CurlTransportTest, RefusesWhatItCannotSendWithoutConnecting) {
  // Would answer any request properly; it is here so that the connection count at the end can
  // prove that none was made.
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  const std::string bare = "127.0.0.1:" + std::to_string(server.port()) + "/x";
  struct Case {
    std::string url;
    std::string header_value;
    std::string description;
  };
  // The value with the NUL is built with an explicit length of 7, since a plain literal would end
  // at the NUL and leave just "sec". The expected descriptions name the header but do not repeat
  // its value.
  const Case cases[] = {
      {bare, "v", "\"" + bare + "\" is not an http:// or https:// address"},
      {"", "v", "\"\" is not an http:// or https:// address"},
      {server.base(), "secret\r\nX-Injected: 1",
       "the X-Test header value holds a line break or a NUL"},
      {server.base(), std::string("sec\0ret", 7),
       "the X-Test header value holds a line break or a NUL"},
  };
  for (const Case& c : cases) {
    ServiceRequest request;
    request.url = c.url;
    request.headers = {{"X-Test", c.header_value}};
    request.timeout = std::chrono::seconds(5);
    try {
      transport.perform(request);
      // Reached only when perform returns normally, which for these requests is itself the
      // failure.
      ADD_FAILURE() << "no HttpError for " << c.url << " " << c.header_value;
    } catch (const HttpError& failure) {
      EXPECT_EQ(failure.what(), c.description) << c.url << " " << c.header_value;
    }
  }
  // The client refuses a key with a line break before the transport is asked.
  EXPECT_EQ(prewarm(transport, server.base(), "secret\nX-Injected: 1"),
            Json(JsonObject{{"error",
                             "the API key cannot be sent as an HTTP header value (it holds a line "
                             "break or a character outside Latin-1)"}}));
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zarvo
