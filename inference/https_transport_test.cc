// The platform's HTTP transport (make_https_transport: libcurl on Linux,
// WinHTTP on Windows), driven through the client against HTTP servers on
// 127.0.0.1 that these tests run themselves, and an HTTPS server with an
// untrusted certificate (openssl s_server, started from a shell); nothing
// else is contacted.
#include "inference/https_transport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/json_text.h"
#include "common/mutex.h"
#include "inference/inference_client.h"
#ifdef _WIN32
#include "inference/winhttp_transport.h"
#endif

#ifndef _WIN32
// POSIX leaves the declaration of environ to the program. UntrustedTlsServer::start hands it to
// posix_spawn, so the shell inherits this process's variables, among them the PATH that its script
// extends.
extern char** environ;
#endif

namespace zarvo {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

#ifdef _WIN32
using NativeSocket = SOCKET;
// SOCKET is an unsigned type, so a check such as fd < 0 would not hold for a failed socket.
// Compare with kNoSocket instead, which works on both platforms.
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void close_socket(NativeSocket fd) { closesocket(fd); }
// WSAPoll and poll share their result: above zero when an entry is ready, zero when the time ran
// out, negative on an error. wait_readable relies on no more than that.
int poll_sockets(pollfd* entries, int count, int milliseconds) {
  return WSAPoll(entries, static_cast<ULONG>(count), milliseconds);
}
constexpr int kSendFlags = 0;
// Winsock before any socket of the process.
const bool kWinsockReady = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void close_socket(NativeSocket fd) { close(fd); }
int poll_sockets(pollfd* entries, int count, int milliseconds) {
  return poll(entries, static_cast<nfds_t>(count), milliseconds);
}
// Without this flag a send to a client that has closed its end raises SIGPIPE, which by default
// ends the whole test process. With it send fails and returns -1, which serve() takes as the end
// of the reply. The tests in which the client stops reading early depend on this.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Closes the socket when it goes.
class Socket {
 public:
  // Takes ownership of `fd`. kNoSocket is accepted too, so the result of a failed accept can be
  // wrapped first and checked with valid() afterwards; the destructor then closes nothing.
  explicit Socket(NativeSocket fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd != kNoSocket) {
      close_socket(m_fd);
    }
  }
  // A copy would close the same descriptor twice, and the second close could hit a descriptor that
  // another thread has opened under that number in the meantime.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  NativeSocket fd() const { return m_fd; }
  bool valid() const { return m_fd != kNoSocket; }

 private:
  NativeSocket m_fd;
};

// A TCP socket bound to a free port of 127.0.0.1.
NativeSocket bound_socket(int* port) {
  // The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
  // reads back which. The socket returned is bound but does not listen, and the caller owns it:
  // the refused-connection test relies on the missing listen, while LoopbackServer adds it itself.
  const NativeSocket fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd == kNoSocket || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind a socket on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Ends without a slash, so that the tests append paths that begin with one.
std::string base_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// What the server writes back, and whether it then keeps the connection open
// without another byte until the client leaves or the server stops. With a
// drip the bytes from `drip_from` on go out one at a time, each after that
// pause.
struct Reply {
  // The tests fill this struct by position, as in Reply{"", true}, so the order of the fields is
  // part of its use. With `drip` at zero the bytes go out as fast as the client takes them and
  // `drip_from` has no effect.
  std::string bytes;
  bool then_hold = false;
  std::chrono::milliseconds drip{0};
  size_t drip_from = 0;
};

// Serves one connection at a time on 127.0.0.1: reads the request whole,
// keeps its bytes, writes the reply that `answer` makes of it and closes.
// Raw sockets keep the exact bytes in view.
class LoopbackServer {
 public:
  using Answer = std::function<Reply(const std::string& request)>;

  // The thread starts in the body rather than in the initializer list, because serve() uses m_lock
  // and the counters, which are declared after m_thread and would not be constructed yet. `answer`
  // runs on that thread, so whatever it shares with the test needs an atomic or a lock.
  explicit LoopbackServer(Answer answer) : m_answer(std::move(answer)), m_listener(listener()) {
    m_thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The flag has to be set before the join, or the thread would go on waiting for connections.
    // It is looked at between polls of 20 ms and before each piece of a reply, so a reply still
    // dripping or a held connection does not keep the test waiting. The join must end before the
    // members that serve() uses are destroyed.
    m_stop = true;
    m_thread.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return base_address(m_port); }
  int port() const { return m_port; }
  int connections() const {
    MutexLock guard(m_lock);
    return m_connections;
  }
  // serve() stores a request before it writes the reply, so a test that has received an answer
  // finds the request here. A connection whose client left early leaves an entry as well, holding
  // the bytes that had arrived.
  std::vector<std::string> requests() const {
    MutexLock guard(m_lock);
    return m_requests;
  }
  // The bytes of all replies that the client's side accepted, read or not,
  // once the server is done with every connection it accepted (or after 10 s).
  size_t bytes_sent() const {
    // A client that stops reading returns while serve() may still be sending, so the count is
    // final only when as many connections are finished as were accepted. The counts are compared
    // again after each wake-up, since one signal stands for one finished connection and others may
    // be open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(m_lock);
    while (m_finished != m_connections) {
      if (!m_finished_one.wait_until(m_lock, deadline)) {
        break;
      }
    }
    return m_bytes_sent;
  }

 private:
  // Writes m_port as a side effect, through bound_socket. The backlog matters because connections
  // are served one at a time: the system completes the handshake of the next one, and it waits in
  // the queue until serve() accepts it.
  int listener() {
    const NativeSocket fd = bound_socket(&m_port);
    listen(fd, 8);
    return fd;
  }

  // False once the server is stopping.
  bool wait_readable(NativeSocket fd) const {
    // Waits in slices of 20 ms so that a stop is noticed soon, with no need to wake the thread in
    // another way. A negative result of the poll is treated like an elapsed slice. This works for
    // the listening socket as well, which becomes readable when a connection waits to be accepted.
    while (!m_stop) {
      pollfd entry{fd, POLLIN, 0};
      if (poll_sockets(&entry, 1, 20) > 0) {
        return true;
      }
    }
    return false;
  }

  // Appends what arrives; false when the peer left or the server stops.
  bool receive(NativeSocket fd, std::string& data) const {
    char buffer[4096];
    if (!wait_readable(fd)) {
      return false;
    }
    // A peer that closes makes the socket readable too, and recv then returns 0; a reset
    // connection gives a negative count. Both end the reading here.
    const auto count = recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) {
      return false;
    }
    data.append(buffer, static_cast<size_t>(count));
    return true;
  }

  // Reads up to the blank line that ends the head, then as many body bytes as Content-Length
  // announces, or none without that header. When the client leaves or the server stops midway, the
  // bytes received so far are returned, so callers may see a request cut short.
  std::string read_request(NativeSocket fd) const {
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(fd, data)) {
        return data;
      }
    }
    std::string head = data.substr(0, head_end);
    // Header names are case-insensitive, so the search runs on a lower-cased copy; `data` keeps
    // its bytes as they arrived, which the tests compare.
    for (char& c : head) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break makes the name match only at the start of a header line. The 17
    // skipped characters are CR, LF and the 15 of "content-length:"; std::stoul then skips the
    // blank and stops at the next CR, so "Content-Length: 46" gives 46.
    const size_t field = head.find("\r\ncontent-length:");
    const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
    // The loop needs no body, as receive() appends to `data` itself. The 4 stands for the CR LF CR
    // LF between head and body.
    while (data.size() < head_end + 4 + length && receive(fd, data)) {
    }
    return data;
  }

  // Handles one connection per turn: accept, read the request, record it, ask m_answer for the
  // reply, send it, hold the connection if asked, count it as finished. The Socket closes at the
  // end of the turn, so a held connection keeps the next one waiting until its client leaves.
  void serve() {
    while (wait_readable(m_listener.fd())) {
      Socket connection(accept(m_listener.fd(), nullptr, nullptr));
      // The client may be gone between the poll and the accept. Such a connection is not counted,
      // so bytes_sent() does not wait for it to finish.
      if (!connection.valid()) {
        continue;
      }
      {
        MutexLock guard(m_lock);
        ++m_connections;
      }
      const std::string request = read_request(connection.fd());
      {
        MutexLock guard(m_lock);
        m_requests.push_back(request);
      }
      // Called without m_lock, so an answer that takes long or takes a lock of its own does not
      // block the test thread in connections() or requests().
      const Reply reply = m_answer(request);
      const std::string& bytes = reply.bytes;
      const bool drips = reply.drip.count() > 0;
      // A dripping reply goes out in two phases. Up to `drip_from` the bytes are sent at once,
      // `end` keeping a piece from running past that point; from there on single bytes go out, a
      // pause before each. With a drip of 20 ms from the end of the head, a body of 202 bytes
      // takes at least 4.04 s.
      for (size_t sent = 0; sent < bytes.size() && !m_stop;) {
        const bool dripping = drips && sent >= reply.drip_from;
        if (dripping) {
          std::this_thread::sleep_for(reply.drip);
        }
        // Pieces small enough that a send cut short by the client counts
        // what went before.
        const size_t end =
            drips && !dripping ? std::min(reply.drip_from, bytes.size()) : bytes.size();
        const size_t piece = dripping ? 1 : std::min<size_t>(end - sent, 64 * 1024);
        const auto count =
            send(connection.fd(), bytes.data() + sent, static_cast<int>(piece), kSendFlags);
        // The usual end when the client has read enough and closed its connection: what was
        // accepted before remains counted, and the turn goes on to count the connection as
        // finished.
        if (count <= 0) {
          break;
        }
        // send may accept fewer bytes than offered, so the position moves by what it reports and
        // the rest goes out in the next round.
        sent += static_cast<size_t>(count);
        MutexLock guard(m_lock);
        m_bytes_sent += static_cast<size_t>(count);
      }
      std::string ignored;
      // receive() returns false once the client closes or the server stops, which ends the hold.
      // What the client still sends is collected and dropped.
      while (reply.then_hold && receive(connection.fd(), ignored)) {
      }
      // Comes after the last byte and after any hold, so equal counts in bytes_sent() mean that
      // m_bytes_sent will not change for the connections accepted so far.
      MutexLock guard(m_lock);
      ++m_finished;
      m_finished_one.signal_all();
    }
  }

  Answer m_answer;
  // Has to stay declared before m_listener. Members are initialized in the order of their
  // declaration, and listener() writes the chosen port here; declared later, this initializer
  // would set it back to 0.
  int m_port = 0;
  Socket m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable Mutex m_lock;
  int m_connections GUARDED_BY(m_lock) = 0;
  std::vector<std::string> m_requests GUARDED_BY(m_lock);
  size_t m_bytes_sent GUARDED_BY(m_lock) = 0;
  int m_finished GUARDED_BY(m_lock) = 0;  // connections served to the end
  mutable CondVar m_finished_one;
};

// Content-Length is computed from `body`, so the client can tell a whole answer from one cut
// short. Each header in `more_headers` must bring its own CR LF, since the Connection line follows
// directly. The other fields of the Reply keep their defaults: no hold and no drip.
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

// Without a blank line the whole of `raw` counts as the head and the body stays empty, so a
// request cut short can still be taken apart.
ReceivedRequest split_request(const std::string& raw) {
  ReceivedRequest request;
  const size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  request.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t start = 0;
  // The first piece goes to `line`, which is still empty then; each later one goes to a new
  // element of `headers`. The head has no line break at its end, so the last header is left over
  // by the loop and taken by the same assignment after it.
  for (size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    (request.line.empty() ? request.line : request.headers.emplace_back()) =
        head.substr(start, end - start);
  }
  (request.line.empty() ? request.line : request.headers.emplace_back()) = head.substr(start);
  return request;
}

// The request line and headers, without Host and X-API-Key, with "key" last
// when the request carried an X-API-Key.
std::vector<std::string> line_and_headers_but_key(const std::string& raw) {
  // Host is left out because it differs between servers on different ports, which lets a
  // redirected request be compared with the first one. The key is reduced to whether it was there,
  // whatever its value.
  const ReceivedRequest request = split_request(raw);
  std::vector<std::string> lines{request.line};
  bool key = false;
  for (const std::string& header : request.headers) {
    if (header.starts_with("X-API-Key:")) {
      key = true;
    } else if (!header.starts_with("Host:")) {
      lines.push_back(header);
    }
  }
  // Sorting starts after the request line, as the order in which a library writes the headers does
  // not matter. "key" is added after the sort, so callers can look for it with back() and remove
  // it with pop_back().
  std::sort(lines.begin() + 1, lines.end());
  if (key) {
    lines.push_back("key");
  }
  return lines;
}

// `piece` repeated, the last time in part, to `size` bytes.
std::string repeat_to(std::string_view piece, size_t size) {
  // Doubles the text by appending it to itself until `size` is reached, which takes few steps even
  // for 64 MiB: "abcdefgh" to 20 bytes grows from 8 to 16 to 20. `piece` must not be empty, or the
  // loop would not end. The final resize cuts a piece that is longer than `size` to begin with.
  std::string text(piece);
  text.reserve(size);
  while (text.size() < size) {
    text.append(text, 0, std::min(text.size(), size - text.size()));
  }
  text.resize(size);
  return text;
}

constexpr size_t kMib = 1024 * 1024;
// Far more than the client reads of any answer, and than the sockets of both
// ends buffer between them.
constexpr size_t kFlood = 64 * kMib;
// An upper bound for what the sockets may take beyond what the client reads. It is a quarter of
// kFlood, so a client that read a flooding answer to its end would exceed it clearly.
constexpr size_t kMostBuffered = 16 * kMib;

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  // A Windows process keeps two sets of variables, that of the system and the copy of the C
  // runtime which getenv reads. Both are changed, so that it does not matter which one a library
  // asks. For _putenv_s an empty value removes the variable.
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

class HttpsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      set_environment(name, nullptr);
    }
    set_environment("no_proxy", "*");
    set_environment("NO_PROXY", "*");
  }

  // GoogleTest builds a new fixture object for each test, so no transport is shared between tests.
  // The pointer must stay declared before the reference, which is bound to what it points to.
  std::unique_ptr<HttpTransport> m_transport = make_https_transport();
  HttpTransport& transport = *m_transport;
};

TEST_F(HttpsTransportTest, SendsExactlyTheRequestLineHeadersAndBody) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  // Shows what becomes of a reading on its way out: "_ts" is missing from the expected body and
  // the integer 512 arrives as 512.0. The resulting text is 46 bytes long, which is the
  // Content-Length expected below.
  const JsonObject reading{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}, {"_ts", 1.5}};
  // A key in Latin-1 beyond ASCII goes out as its Latin-1 bytes.
  EXPECT_EQ(send_inference(transport, server.base(), "s\xC3\xA9same", "voltmere", &reading),
            Json(JsonObject{}));
  EXPECT_EQ(prewarm(transport, server.base(), "s\xC3\xA9same"), Json(JsonObject{}));

  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 2u);
  // Two exchanges make two connections, so none is kept open for reuse.
  EXPECT_EQ(server.connections(), 2);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());

  // The key's bytes as they arrive: Latin-1, but for a WinHTTP that encodes
  // header characters itself.
  std::string key = "X-API-Key: s\xE9same";
#ifdef _WIN32
  if (!winhttp_sends_header_bytes()) {
    key = "X-API-Key: s\xC3\xA9same";
  }
#endif

  const ReceivedRequest analysis = split_request(raw[0]);
  EXPECT_EQ(analysis.line, "POST /v1/voltmere/analyze HTTP/1.1");
  // The match takes any order but no extra element, so a header that the library adds of its own
  // accord, such as the Accept that libcurl sends by default, fails the test.
  EXPECT_THAT(analysis.headers,
              UnorderedElementsAre(host, "Content-Type: application/json", key,
                                   "User-Agent: zarvo-desktop/1.2.0", "Content-Length: 46"));
  EXPECT_EQ(analysis.body, R"({"cpu_percent": 12.5, "net_bytes_sent": 512.0})");

  const ReceivedRequest status = split_request(raw[1]);
  EXPECT_EQ(status.line, "GET /v1/compute/status HTTP/1.1");
  EXPECT_THAT(status.headers, UnorderedElementsAre(host, key, "User-Agent: zarvo-desktop/1.2.0"));
  EXPECT_EQ(status.body, "");
}

TEST_F(HttpsTransportTest, ABlankKeyIsSentRatherThanDropped) {
  // libcurl would read "X-API-Key: " as "leave the header out".
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  for (const char* key : {"", "  "}) {
    prewarm(transport, server.base(), key);
  }
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 2u);
  for (const std::string& request : raw) {
    // With or without a blank after the colon, as the library writes it.
    EXPECT_THAT(split_request(request).headers, Contains(AnyOf("X-API-Key:", "X-API-Key: ")))
        << request;
  }
}

TEST_F(HttpsTransportTest, TheServiceGoesIntoThePathAsWritten) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  // libcurl removes dot segments from a path unless told otherwise, which would turn this one into
  // /v1/infer/b and so reach a different address than the one written.
  send_inference(transport, server.base(), "key", "a/../b", nullptr);
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(split_request(raw[0]).line, "POST /v1/infer/a/../b HTTP/1.1");
}

TEST_F(HttpsTransportTest, FollowsRedirectsAndJudgesOnlyTheFinalAnswer) {
  // Two chains in one server: the status request is sent on by a 302 and ends in a 200, the
  // analysis by a 307 and ends in a 500. The redirects carry the body "moved", so a detail of
  // "busy" shows that the text came from the final answer.
  LoopbackServer server([](const std::string& request) {
    if (request.starts_with("GET /v1/compute/status ")) {
      return answer("302 Found", "moved", "Location: /status-now\r\n");
    }
    if (request.starts_with("GET /status-now ")) {
      return answer("200 OK", R"({"ready": true})");
    }
    if (request.starts_with("POST /v1/voltmere/analyze ")) {
      return answer("307 Temporary Redirect", "moved", "Location: /analyze-here\r\n");
    }
    return answer("500 Internal Server Error", "busy");
  });
  EXPECT_EQ(prewarm(transport, server.base(), "key"), Json(JsonObject{{"ready", true}}));
  EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr),
            Json(JsonObject{{"error", 500}, {"detail", "busy"}}));
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(split_request(raw[3]).line, "POST /analyze-here HTTP/1.1");
  EXPECT_EQ(split_request(raw[3]).body, "{}");
}

TEST_F(HttpsTransportTest, GivesTheRetryAfterOfTheFinalAnswerOnly) {
  LoopbackServer server([](const std::string& request) {
    if (request.starts_with("POST /busy ")) {
      // The redirect has a Retry-After of its own. A value of 99 in the result would mean that
      // headers of an earlier hop leak into the final answer.
      return answer("307 Temporary Redirect", "moved", "Location: /later\r\nRetry-After: 99\r\n");
    }
    if (request.starts_with("POST /later ")) {
      // The lower-case name and the blanks around the 7 check that the header is found whatever
      // its case and that its value is trimmed to "7".
      return answer("503 Service Unavailable", "busy", "retry-after:  7 \r\n");
    }
    return answer("204 No Content", "");
  });
  ServiceRequest request;
  request.method = HttpMethod::post;
  // Has to be set by hand, since a ServiceRequest starts with a time-out of zero.
  request.timeout = std::chrono::seconds(5);
  request.url = server.base() + "/busy";
  const ServiceAnswer busy = transport.perform(request);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.retry_after, "7");
  request.url = server.base() + "/fine";
  EXPECT_EQ(transport.perform(request).retry_after, "");
}

TEST_F(HttpsTransportTest, A301To303TurnsThePostIntoAGetAndA307Or308KeepsIt) {
  struct Case {
    std::string status;
    std::vector<std::string> redirected;  // as line_and_headers_but_key gives it
    std::string body;
  };
  // The headers stand in the sorted order that line_and_headers_but_key produces, so keep new ones
  // in that order. The two lists differ by Content-Length and Content-Type, which have to go
  // together with the body when the POST becomes a GET.
  const std::vector<std::string> get = {"GET /moved HTTP/1.1", "User-Agent: zarvo-desktop/1.2.0",
                                        "key"};
  const std::vector<std::string> post = {"POST /moved HTTP/1.1", "Content-Length: 2",
                                         "Content-Type: application/json",
                                         "User-Agent: zarvo-desktop/1.2.0", "key"};
  const Case cases[] = {
      {"301 Moved Permanently", get, ""},
      {"302 Found", get, ""},
      {"303 See Other", get, ""},
      {"307 Temporary Redirect", post, "{}"},
      {"308 Permanent Redirect", post, "{}"},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const std::string& request) {
      if (request.starts_with("POST /v1/")) {
        return answer(c.status, "moved", "Location: /moved\r\n");
      }
      return answer("200 OK", R"({"moved": true})");
    });
    EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr),
              Json(JsonObject{{"moved", true}}))
        << c.status;
    const std::vector<std::string> raw = server.requests();
    ASSERT_EQ(raw.size(), 2u) << c.status;
    EXPECT_EQ(line_and_headers_but_key(raw[1]), c.redirected) << c.status;
    EXPECT_EQ(split_request(raw[1]).body, c.body) << c.status;
  }
}

TEST_F(HttpsTransportTest, RefusesAnEleventhRedirectAndOneToAnotherScheme) {
  struct Case {
    std::string name;
    int redirects;
    std::string last;  // Location of the last redirect
    size_t requests;
    std::string error;  // "" when the answer arrives; "{base}" stands for the base address
  };
  // With ten redirects, requests 0 to 9 are each sent on and request 10 gets the answer, which
  // makes 11. With eleven, request 10 is redirected as well and the client gives up before sending
  // a twelfth, so the server again sees 11. In the ftp case the second answer points away from
  // HTTP, so it stays at 2.
  const Case cases[] = {
      {"ten", 10, "/hop/10", 11, ""},
      {"eleven", 11, "/hop/11", 11, "more than 10 redirects, the last to {base}/hop/11"},
      {"to ftp", 2, "ftp://127.0.0.1/x", 2,
       "refused a redirect to ftp://127.0.0.1/x: only http:// and https:// addresses are "
       "followed"},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const std::string& request) {
      const std::string prefix = "GET /hop/";
      // The first request goes to the endpoint of the client rather than to /hop/ and counts as
      // hop 0. std::stoi stops at the blank that follows the number in the request line.
      const int hop = request.starts_with(prefix) ? std::stoi(request.substr(prefix.size())) : 0;
      if (hop + 1 < c.redirects) {
        return answer("302 Found", "", "Location: /hop/" + std::to_string(hop + 1) + "\r\n");
      }
      if (hop + 1 == c.redirects) {
        return answer("302 Found", "", "Location: " + c.last + "\r\n");
      }
      return answer("200 OK", R"({"arrived": true})");
    });
    std::string error = c.error;
    // The port is known only once the server runs, so the address is filled in here. The 6 is the
    // length of "{base}".
    if (const size_t at = error.find("{base}"); at != std::string::npos) {
      error.replace(at, 6, server.base());
    }
    EXPECT_EQ(prewarm(transport, server.base(), "key"), error.empty()
                                                            ? Json(JsonObject{{"arrived", true}})
                                                            : Json(JsonObject{{"error", error}}))
        << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

TEST_F(HttpsTransportTest, TheKeyGoesOnlyToTheOriginOfTheAddress) {
  // "{home}" and "{other}" stand for the base addresses of the two servers.
  struct Case {
    std::string name;
    std::string location;
    std::vector<bool> home_keys;   // whether each request to the first server had the key
    std::vector<bool> other_keys;  // likewise for the second server, on another port
    std::string answered_by;
  };
  // The last case passes through both servers: home sends the client to /bounce on the other port,
  // which sends it to /back at home. The second request at home is expected without the key
  // although it is at the first origin again, as leaving that origin once drops the key for the
  // rest of the exchange.
  const Case cases[] = {
      {"same origin, relative", "/here", {true, true}, {}, "home"},
      {"same origin, absolute", "{home}/here", {true, true}, {}, "home"},
      {"another port", "{other}/there", {true}, {false}, "other"},
      {"another port and back", "{other}/bounce", {true, false}, {false}, "home"},
  };
  // The answers read these on the server threads, while the test thread stores them once both
  // servers are up. The values are in place before the first request is made, so fill() does not
  // see the zeros.
  std::atomic<int> home_port{0};
  std::atomic<int> other_port{0};
  const auto fill = [&](std::string text) {
    for (const auto& [name, port] : {std::pair{"{home}", &home_port}, {"{other}", &other_port}}) {
      const size_t at = text.find(name);
      if (at != std::string::npos) {
        text.replace(at, std::string_view(name).size(), base_address(*port));
      }
    }
    return text;
  };
  for (const Case& c : cases) {
    for (const bool analysis : {false, true}) {
      const std::string what = c.name + (analysis ? ", analysis" : ", compute status");
      LoopbackServer home([&](const std::string& request) {
        if (request.find(" /v1/") != std::string::npos) {
          // The POST needs a 307. A 302 would turn it into a GET without body or Content-Type, and
          // the comparison of its headers with those of the first request below would fail.
          return answer(analysis ? "307 Temporary Redirect" : "302 Found", "moved",
                        "Location: " + fill(c.location) + "\r\n");
        }
        return answer("200 OK", R"({"at": "home"})");
      });
      LoopbackServer other([&](const std::string& request) {
        if (request.find(" /bounce ") != std::string::npos) {
          return answer("307 Temporary Redirect", "moved",
                        "Location: " + fill("{home}/back") + "\r\n");
        }
        return answer("200 OK", R"({"at": "other"})");
      });
      home_port = home.port();
      other_port = other.port();

      const Json result = analysis
                              ? send_inference(transport, home.base(), "key", "voltmere", nullptr)
                              : prewarm(transport, home.base(), "key");

      EXPECT_EQ(result, Json(JsonObject{{"at", c.answered_by}})) << what;
      const std::vector<std::string> at_home = home.requests();
      const std::vector<std::string> at_other = other.requests();
      ASSERT_EQ(at_home.size(), c.home_keys.size()) << what;
      ASSERT_EQ(at_other.size(), c.other_keys.size()) << what;
      // Every request after the first has the first one's headers, with or
      // without the key.
      std::vector<std::string> expected = line_and_headers_but_key(at_home[0]);
      // The first request must carry the key, or its absence later would prove nothing. It is then
      // taken off, so that `expected` holds just what the hops have to share.
      ASSERT_EQ(expected.back(), "key") << what;
      expected.pop_back();
      const auto check = [&](const std::string& raw, bool key) {
        std::vector<std::string> lines = line_and_headers_but_key(raw);
        EXPECT_EQ(lines.back() == "key", key) << what << "\n" << raw;
        if (lines.back() == "key") {
          lines.pop_back();
        }
        // Skips the first element, the request line, because the path changes with the redirect.
        EXPECT_EQ(std::vector(lines.begin() + 1, lines.end()),
                  std::vector(expected.begin() + 1, expected.end()))
            << what;
        if (analysis) {
          EXPECT_EQ(split_request(raw).body, "{}") << what;
        }
      };
      for (size_t i = 0; i < at_home.size(); ++i) {
        check(at_home[i], c.home_keys[i]);
      }
      for (size_t i = 0; i < at_other.size(); ++i) {
        check(at_other[i], c.other_keys[i]);
      }
    }
  }
}

TEST_F(HttpsTransportTest, ErrorStatusBodyIsReadForTheAnalysisOnly) {
  // The body stops short of its Content-Length, so only a reader of it waits.
  LoopbackServer server([](const std::string&) {
    return Reply{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\ntry later", true};
  });
  const auto timeout = std::chrono::milliseconds(300);
  // Had the status request tried to read the body, it would run into the time-out of 0.3 s like
  // the analysis below. Getting the status back shows that the body was left alone.
  EXPECT_EQ(prewarm(transport, server.base(), "key", timeout),
            Json(JsonObject{{"error", "the service answered with HTTP status 503"}}));
  const Json result = send_inference(transport, server.base(), "key", "voltmere", nullptr, timeout);
  EXPECT_EQ(result, Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + server.base() +
                                                  "/v1/voltmere/analyze"}}))
      << to_json_text(result);
}

TEST_F(HttpsTransportTest, ARefusedConnectionIsAnErrorNamingThePort) {
  int port = 0;
  // Staying bound until the test ends keeps the port from being handed to another program, which
  // might accept the connection.
  Socket closed(bound_socket(&port));  // bound, not listening: connections are refused
  const Json result = send_inference(transport, base_address(port), "key", "voltmere", nullptr);
  ASSERT_TRUE(result.is_object());
  ASSERT_EQ(result.as_object().size(), 1u);
  const Json* error = result.as_object().find("error");
  ASSERT_TRUE(error != nullptr && error->is_text());
  // The wording comes from the library of the platform, so just the port number is looked for.
  EXPECT_THAT(error->as_text(), HasSubstr("port " + std::to_string(port)));
}

TEST_F(HttpsTransportTest, AServerThatNeverAnswersTimesOut) {
  LoopbackServer server([](const std::string&) { return Reply{"", true}; });
  const auto timeout = std::chrono::milliseconds(300);
  const Json result = send_inference(transport, server.base(), "key", "voltmere", nullptr, timeout);
  EXPECT_EQ(result, Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + server.base() +
                                                  "/v1/voltmere/analyze"}}))
      << to_json_text(result);
  // One request means that the time-out was reported without a second attempt.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpsTransportTest, AConnectionThatIsNeverAcceptedTimesOut) {
  int port = 0;
  Socket listener(bound_socket(&port));
  listen(listener.fd(), 0);
  // Fills the accept queue, so the kernel drops the next handshake unanswered.
  Socket occupant(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(occupant.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  const auto timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(prewarm(transport, base_address(port), "key", timeout),
            Json(JsonObject{{"error", "timed out after 0.3 s waiting for " + base_address(port) +
                                          "/v1/compute/status"}}));
}

TEST_F(HttpsTransportTest, RefusesWhatItCannotSendWithoutConnecting) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "{}"); });
  const std::string bare = "127.0.0.1:" + std::to_string(server.port()) + "/x";
  struct Case {
    std::string url;
    std::string header_value;
    std::string description;
  };
  // In the first two cases the address is at fault, in the other two just the header value. The
  // length of 7 in the last one keeps the bytes after the NUL, which a plain literal would lose.
  // The expected texts name the header but do not repeat its value.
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
  // Covers the refusals of the transport and that of the client alike: had one of them opened a
  // connection first, the server would have counted it.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpsTransportTest, ASuccessBodyOverOneMebibyteIsAFailureReadNoFurther) {
  struct Case {
    size_t size;  // of a JSON text that holds one string
    bool kept;
  };
  // The first two sizes sit on either side of the limit: exactly 1 MiB is kept and one byte more
  // is refused. The third shows that the refusal does not come after reading the whole answer.
  for (const Case& c : {Case{kMib, true}, Case{kMib + 1, false}, Case{kFlood, false}}) {
    // The two quotes around the string count towards the size of the body, so the text is two
    // bytes shorter.
    const std::string text = repeat_to("abcdefgh", c.size - 2);
    const std::string body = fmt::format("\"{}\"", text);
    LoopbackServer server([&](const std::string&) { return answer("200 OK", body); });
    const Json expected =
        c.kept ? Json(text) : Json(JsonObject{{"error", "answer larger than 1 MiB"}});
    // Comparing inside EXPECT_TRUE keeps a failure from printing both values, which can be a
    // mebibyte long or more.
    EXPECT_TRUE(send_inference(transport, server.base(), "key", "voltmere", nullptr) == expected)
        << c.size;
    EXPECT_TRUE(prewarm(transport, server.base(), "key") == expected) << c.size;
    // Two exchanges, each with at most 1 MiB read and 16 MiB buffered, stay below 34 MiB. A single
    // flood read to its end would already account for 64 MiB.
    EXPECT_LT(server.bytes_sent(), 2 * (kMib + kMostBuffered)) << c.size;
  }
}

TEST_F(HttpsTransportTest, AnErrorBodyIsReadOnlyAsFarAsTheDetailNeeds) {
  struct Case {
    std::string name;
    std::string piece;   // repeated to fill the body
    std::string detail;  // what 200 code points of it give
  };
  // The detail is limited by code points rather than bytes, so its length in bytes varies: 200 for
  // ASCII, 200 times 4 for the second case. In the third, each invalid byte becomes U+FFFD, which
  // takes three bytes, hence 600.
  const Case cases[] = {
      {"ASCII", "ab", repeat_to("ab", 200)},
      // Four bytes each: the detail needs 800 bytes.
      {"outside the BMP", "\xF0\x9F\x98\x80", repeat_to("\xF0\x9F\x98\x80", 800)},
      {"malformed", "\xFF", repeat_to("\xEF\xBF\xBD", 600)},
  };
  for (const Case& c : cases) {
    // Both sizes must give the same detail. An error answer as large as the flood is cut rather
    // than refused as too large, unlike a success body.
    for (const size_t size : {kMib, kFlood}) {
      const std::string body = repeat_to(c.piece, size);
      LoopbackServer server(
          [&](const std::string&) { return answer("500 Internal Server Error", body); });
      EXPECT_EQ(send_inference(transport, server.base(), "key", "voltmere", nullptr),
                Json(JsonObject{{"error", 500}, {"detail", c.detail}}))
          << c.name << " " << size;
      EXPECT_LT(server.bytes_sent(), kMostBuffered) << c.name << " " << size;
    }
  }
}

TEST_F(HttpsTransportTest, AnAnswerThatTricklesInEndsAtThreeTimesTheTimeOut) {
  // Each byte comes well within the time-out, the whole answer does not.
  using std::chrono::milliseconds;
  // Both answers are built in advance because the cases need their exact bytes. The redirect has
  // 78 bytes and takes at least 0.94 s at 12 ms each; the final answer has 261 and takes 5.22 s at
  // 20 ms each. Together that is 6.16 s against a limit of 6 s, so shortening a header or a pause
  // can make the second case arrive in time.
  const std::string redirect = answer("302 Found", "", "Location: /later\r\n").bytes;
  const std::string final_answer = answer("200 OK", std::string(200, ' ') + "{}").bytes;
  struct Case {
    std::string name;
    bool analysis;
    milliseconds timeout;
    Reply first;      // to the request for the endpoint
    Reply then;       // to any other
    std::string end;  // the address being read when the time is up
  };
  // The drips are far shorter than the time-outs, so that a busy machine does
  // not make a pause of them.
  const Case cases[] = {
      // At least 4 s of body.
      {"a slow body",
       true,
       milliseconds(1000),
       {final_answer, false, milliseconds(20), final_answer.find("\r\n\r\n") + 4},
       {},
       "/v1/voltmere/analyze"},
      // At least 1 s of redirect, then 5.2 s of answer: each alone fits in 6 s.
      {"a slow redirect, then a slow answer",
       false,
       milliseconds(2000),
       {redirect, false, milliseconds(12)},
       {final_answer, false, milliseconds(20)},
       "/later"},
  };
  for (const Case& c : cases) {
    // The path decides which reply is given: the endpoints of the client lie under /v1/ and get
    // `first`, the target of the redirect gets `then`.
    LoopbackServer server([&](const std::string& request) {
      return request.find(" /v1/") != std::string::npos ? c.first : c.then;
    });
    const auto start = std::chrono::steady_clock::now();
    const Json result =
        c.analysis ? send_inference(transport, server.base(), "key", "voltmere", nullptr, c.timeout)
                   : prewarm(transport, server.base(), "key", c.timeout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The factor 3 is that of kTimeoutsPerExchange. Converted to seconds as a double, the limit
    // prints as "3" and "6" with {:g}, the way the expected text needs it.
    const std::chrono::duration<double> limit = 3 * c.timeout;
    EXPECT_EQ(result, Json(JsonObject{{"error", fmt::format("timed out after {:g} s in total "
                                                            "receiving the answer from {}{}",
                                                            limit.count(), server.base(), c.end)}}))
        << c.name << ": " << to_json_text(result);
    EXPECT_LT(took, 2 * limit + std::chrono::seconds(1)) << c.name;  // no hang
  }
}

#ifndef _WIN32
// The close-on-exec flag of each socket of this process connected to `port`.
std::vector<bool> close_on_exec_of_sockets_to(int port) {
  std::vector<bool> flags;
  // Linux lists the open descriptors of the process here, one entry each, named by number. When
  // the folder cannot be opened the result is empty, which the caller sees as a missing socket
  // rather than a passed check.
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return flags;
  }
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    // Leaves out "." and "..", which atoi would turn into descriptor 0, and the descriptor of the
    // listing itself. getpeername fails for files and for the listening socket. The server's end
    // of a connection has the client's port as its peer, so comparing with `port` keeps just the
    // client's end.
    if (entry->d_name[0] == '.' || fd == dirfd(folder) ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
      continue;
    }
    flags.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  closedir(folder);
  return flags;
}

TEST_F(HttpsTransportTest, ItsConnectionsAreNotInheritedByProgramsItStarts) {
  std::atomic<int> port{0};
  Mutex lock;
  std::vector<std::vector<bool>> seen;  // guarded by lock
  LoopbackServer server([&](const std::string& request) {
    // The client waits for this answer with its connection open.
    MutexLock guard(lock);
    // The look has to be taken here, on the server's thread, since the transport closes its
    // connection after the answer and nothing would be left to see once the call returns.
    seen.push_back(close_on_exec_of_sockets_to(port));
    if (request.starts_with("GET /v1/")) {
      return answer("302 Found", "", "Location: /later\r\n");
    }
    return answer("200 OK", "{}");
  });
  port = server.port();
  prewarm(transport, server.base(), "key");
  send_inference(transport, server.base(), "key", "voltmere", nullptr);
  MutexLock guard(lock);
  // Three requests arrive: the status request, its redirected hop and the analysis. Each must find
  // exactly one socket with the flag set, so a connection left open from an earlier hop would show
  // up as a second element and fail the test too.
  EXPECT_THAT(seen, ElementsAre(ElementsAre(true), ElementsAre(true), ElementsAre(true)));
}
#endif  // _WIN32

// An HTTPS server on 127.0.0.1 with a throw-away self-signed certificate,
// which no trust store holds: Linux's openssl s_server, started through
// /bin/sh (under Wine too, which starts Linux programs as they are). It
// serves two connections, the probe that finds it ready and the one under
// test, and ends then, or after 30 s whatever happens.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    {
      // The socket closes at the end of this block, which frees the port for openssl to bind. It
      // serves just to learn a port number.
      Socket probe(bound_socket(&m_port));  // a port that was free a moment ago
    }
    // The port is the only thing filled in, so the script must not gain other braces, which fmt
    // would read as fields. It must also do without double quotes, because on Windows start()
    // wraps it in a pair of them. The trap removes the folder with key and certificate when the
    // shell exits.
    const std::string script = fmt::format(
        "PATH=/usr/bin:/bin:$PATH; d=$(mktemp -d) || exit 1; trap 'rm -rf $d' EXIT; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout $d/k -out $d/c -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        ">/dev/null 2>&1 || exit 1; timeout 30 openssl s_server -quiet -naccept 2 "
        "-accept 127.0.0.1:{} -cert $d/c -key $d/k -www </dev/null >/dev/null 2>&1",
        m_port);
    if (!start(script)) {
      return;
    }
    // The server is ready once it accepts a connection; this one it drops.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first attempts are expected to be refused, as the key and the certificate are made
    // before openssl listens. When the script fails, the loop runs out after about 10 s with
    // m_ready still false, and the test is skipped.
    while (!m_ready && std::chrono::steady_clock::now() < give_up) {
      // A new socket for each attempt, since POSIX leaves the state of a socket unspecified after
      // a failed connect.
      Socket probe(socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(m_port));
      m_ready = connect(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      if (!m_ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  ~UntrustedTlsServer() {
#ifndef _WIN32
    // m_pid is -1 until start() stores a process, and then there is nothing to wait for. Otherwise
    // waitpid returns 0 while the shell still runs, so it gets up to 50 times 100 ms, about 5 s,
    // to end by itself and remove its folder before the kill.
    if (m_pid > 0) {
      // The whole group: the shell, and openssl under timeout.
      for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // A negative number addresses a process group instead of one process. start() made the shell
      // the leader of a group of its own, so the signal does not reach the test program.
      kill(-m_pid, SIGKILL);
      waitpid(m_pid, nullptr, WNOHANG);
    }
#endif
  }
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  bool ready() const { return m_ready; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }

 private:
  bool start(const std::string& script) {
#ifdef _WIN32
    // Wine gives no handle of a Linux process: the server ends by itself.
    std::wstring command = L"Z:\\bin\\sh -c \"";
    // Widens each char on its own, which gives the right text for ASCII characters only, so the
    // script must stay within ASCII.
    command.append(script.begin(), script.end());  // ASCII
    command += L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line it is given, so it gets the buffer of a string
    // of our own instead of a literal.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return false;
    }
    // Closing the handles does not end the process; it merely gives up this program's hold on it.
    for (HANDLE handle : {process.hProcess, process.hThread}) {
      if (handle != nullptr) {
        CloseHandle(handle);
      }
    }
    return true;
#else
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero stands for the child's own process id, which makes it the leader of a new group. The
    // destructor relies on that when it passes -m_pid to kill.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The argument list takes pointers to non-const char, so writable strings are used rather than
    // casts of literals. They need to live until posix_spawn returns and no longer.
    std::string sh = "sh";
    std::string c = "-c";
    std::string text = script;
    char* arguments[] = {sh.data(), c.data(), text.data(), nullptr};
    const bool started =
        posix_spawn(&m_pid, "/bin/sh", nullptr, &attributes, arguments, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    return started;
#endif
  }

  int m_port = 0;
  bool m_ready = false;
#ifndef _WIN32
  pid_t m_pid = -1;
#endif
};

TEST_F(HttpsTransportTest, AServerWhoseCertificateIsNotTrustedIsRefused) {
  UntrustedTlsServer server;
  if (!server.ready()) {
    GTEST_SKIP() << "no HTTPS server: /bin/sh could not start openssl s_server on 127.0.0.1";
  }
  // The time-out is generous, so that a slow handshake does not end as a time-out, which the check
  // below would reject. The certificate is judged during the handshake, before the request with
  // the key would be sent.
  const Json result = prewarm(transport, server.base(), "secret-key", std::chrono::seconds(10));
  ASSERT_TRUE(result.is_object()) << to_json_text(result);
  ASSERT_EQ(result.as_object().size(), 1u) << to_json_text(result);
  const Json* error = result.as_object().find("error");
  ASSERT_TRUE(error != nullptr && error->is_text()) << to_json_text(result);
  // The libraries word a refused certificate differently, so the test pins down what the error
  // must not be: a time-out, which would say nothing about the certificate, or a text that gives
  // away the key.
  EXPECT_THAT(error->as_text(), Not(HasSubstr("timed out")));
  EXPECT_THAT(error->as_text(), Not(HasSubstr("secret-key")));
  // Puts the actual wording into the test log, since no assertion fixes it.
  std::cout << "[          ] the refusal: " << error->as_text() << "\n";
}
}  // namespace
}  // namespace zarvo
