// Test helpers of the server's tests: a blocking loopback client, and a
// fixture with a server that echoes each request.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "http/answers.h"
#include "server/dashboard_server.h"

namespace zarvo::testing {

namespace asio = boost::asio;
using boost::system::error_code;

// Guards every read so a server that never answers fails the test instead of
// hanging it; no correct case comes near it.
inline constexpr std::chrono::seconds kClientPatience{5};

// How the server ended a connection.
enum class End { closed, reset };

// Wine shows a connection reset by the server now as a reset, now as an
// orderly close.
#ifdef _WIN32
inline constexpr bool kResetsShown = false;
#else
inline constexpr bool kResetsShown = true;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

inline std::string round_trip(uint16_t port, std::string_view request) {
  Client client(port);
  client.send(request);
  return client.receive_all();
}

inline constexpr size_t kBigAnswerSize = 16 * 1024 * 1024;  // beyond what socket buffers hold
inline constexpr size_t kMediumAnswerSize = 6 * 1024 * 1024;

// Answers every request with a page that echoes it, and notes the targets in
// the order it handles them. "/boom" throws, "/wait" blocks until released,
// "/big" and "/medium" answer kBigAnswerSize and kMediumAnswerSize bytes, and
// "/short-file" announces a longer file than it gives.
class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(std::chrono::milliseconds time_limit = std::chrono::milliseconds(300))
      : m_server{0, time_limit} {}
  // A failed test must not leave the server waiting for "/wait" for ever.
  ~ServerTest() override {
    release();
    m_server.stop();
  }

  void start() {
    m_server.start([this](const HttpRequest& r) { return echo(r); });
  }

  HttpResponse echo(const HttpRequest& request) {
    {
      MutexLock lock(m_lock);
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
    MutexLock lock(m_lock);
    return m_handled;
  }

  Mutex m_lock;
  std::vector<std::string> m_handled GUARDED_BY(m_lock);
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

inline const std::string kGoodAnswerEnd = "\r\n\r\nGET /ok body=";

}  // namespace zarvo::testing
