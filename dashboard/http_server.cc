// The only translation unit that sees Boost.Asio and Boost.Beast, which are
// slow to compile: the rest of the program knows the server by its header.
#include "dashboard/http_server.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "dashboard/answers.h"

namespace zarvo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kBodyLimit = 1024 * 1024;
constexpr size_t kFilePiece = 64 * 1024;
// The pause after a failed accept (out of descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

const auto redirect = [](error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// One line on standard error, never through the logger: the server logs
// nothing per request.
void report(std::string_view client, std::string_view what) {
  std::string line = fmt::format("dashboard: request from {} abandoned: {}\n", client, what);
  std::replace_if(
      line.begin(), line.end() - 1, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fputs(line.c_str(), stderr);
}

std::system_error socket_error(const error_code& ec, const std::string& what) {
  return std::system_error(std::error_code(ec.value(), std::system_category()), what);
}

std::string peer_text(const tcp::endpoint& peer) {
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

error_code last_error() { return error_code(errno, boost::system::system_category()); }

// One accepted connection. Asio registers every socket it wraps with epoll and
// switches it to non-blocking with a call of its own, which costs more than the
// request itself on the usual path where the request has already arrived; so
// the connection is served with plain non-blocking calls and handed to Asio
// only when it has to wait.
class Connection {
 public:
  // Takes `fd`, which must be non-blocking.
  Connection(int fd, std::string client) : m_fd(fd), m_client(std::move(client)) {}
  ~Connection() {
    if (!m_stream) {
      ::close(m_fd);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& client() const { return m_client; }

  // The connection as an Asio stream, from the first wait on; null with `ec`
  // set when it cannot be watched.
  beast::tcp_stream* stream(asio::io_context& io, error_code& ec) {
    if (!m_stream) {
      tcp::socket socket(io);
      socket.assign(tcp::v4(), m_fd, ec);
      if (ec) {
        return nullptr;
      }
      m_stream.emplace(std::move(socket));
    }
    return &*m_stream;
  }

  // Beast's synchronous stream: what has arrived, or would_block when nothing has.
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    const asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
    for (;;) {
      const ssize_t got = ::recv(m_fd, into.data(), into.size(), 0);
      if (got > 0) {
        ec = {};
        return static_cast<size_t>(got);
      }
      if (got == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno != EINTR) {
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(asio::error::would_block)
                                                     : last_error();
        return 0;
      }
    }
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const size_t got = read_some(buffers, ec);
    if (ec && ec != asio::error::would_block) {
      throw boost::system::system_error(ec);
    }
    return got;
  }

  // Sends what the socket takes now and removes it from `bytes`; would_block
  // when some is left.
  void write_now(asio::const_buffer& bytes, error_code& ec) {
    ec = {};
    while (bytes.size() > 0) {
      const ssize_t put = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put >= 0) {
        bytes += static_cast<size_t>(put);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ec = asio::error::would_block;
        return;
      } else if (errno != EINTR) {
        ec = last_error();
        return;
      }
    }
  }

 private:
  int m_fd;
  std::string m_client;
  std::optional<beast::tcp_stream> m_stream;  // owns m_fd once set
};

// The received bytes up to the first line end (all of them without one).
std::string_view first_line(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  return bytes.substr(0, bytes.find('\n'));
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The parser takes only HTTP/1.x, so a later version is recognised here to
// get its own status rather than a plain 400.
bool names_http_2_or_later(std::string_view line) {
  while (line.ends_with('\r') || line.ends_with(' ')) {
    line.remove_suffix(1);
  }
  line = line.substr(line.find_last_of(' ') + 1);
  if (!line.starts_with("HTTP/")) {
    return false;
  }
  line.remove_prefix(5);
  const size_t point = line.find('.');
  const std::string_view major = line.substr(0, point);
  const std::string_view minor = point == std::string_view::npos ? "" : line.substr(point + 1);
  const auto all_digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  unsigned major_number = 0;
  const auto [end, error] =
      std::from_chars(major.data(), major.data() + major.size(), major_number);
  return all_digits(major) && all_digits(minor) &&
         (error == std::errc::result_out_of_range || major_number >= 2);
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

HttpRequest to_request(http::request<http::string_body>& message, std::string client) {
  HttpRequest request{.method = std::string(message.method_string()),
                      .target = std::string(message.target()),
                      .headers = {},
                      .body = std::move(message.body()),
                      .client = std::move(client)};
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

}  // namespace

class DashboardServer::Impl {
 public:
  Impl(uint16_t port, RequestFunction handle, std::chrono::milliseconds time_limit)
      : m_handle(std::move(handle)), m_time_limit(time_limit), m_acceptor(m_io) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec && ::fcntl(m_acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0) {
      ec = last_error();  // programs the agent starts must not keep its port
    }
    if (!ec) {
      m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
      m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
      m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
      m_acceptor.non_blocking(true, ec);  // accept4() below must not wait
    }
    if (ec) {
      throw socket_error(ec, fmt::format("cannot listen on 127.0.0.1:{}", port));
    }
    m_port = m_acceptor.local_endpoint(ec).port();
  }

  ~Impl() { stop(); }

  uint16_t port() const { return m_port; }

  void start() {
    std::lock_guard lock(m_control);
    if (m_started || m_stopped) {
      return;
    }
    m_started = true;
    asio::co_spawn(m_io, serve(), [](const std::exception_ptr& failure) {
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "dashboard: the server loop failed: %s\n", e.what());
        } catch (...) {
          std::fputs("dashboard: the server loop failed\n", stderr);
        }
      }
    });
    m_thread = std::thread([this] { m_io.run(); });
  }

  void stop() {
    std::lock_guard lock(m_control);
    if (m_stopped) {
      return;
    }
    m_stopped = true;
    m_stopping = true;  // seen by the loop even while it never waits
    if (m_thread.joinable()) {
      asio::post(m_io, [this] { interrupt(); });
      m_thread.join();
    }
  }

 private:
  // Runs on the server thread. A request still arriving is given up; one that
  // is being handled or answered runs to its end, after which the loop sees
  // m_stopping.
  void interrupt() {
    error_code ignored;
    m_acceptor.cancel(ignored);
    m_accept_pause.cancel();
    if (m_receiving != nullptr) {
      m_receiving->cancel();
    }
  }

  // Takes every connection already waiting before it waits for the next.
  asio::awaitable<void> serve() {
    while (!m_stopping) {
      tcp::endpoint peer;
      socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
      const int fd = ::accept4(m_acceptor.native_handle(), peer.data(), &peer_size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        peer.resize(peer_size);
        Connection connection(fd, peer_text(peer));
        co_await serve_connection(connection);
        continue;
      }
      error_code ec;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        co_await m_acceptor.async_wait(tcp::acceptor::wait_read, redirect(ec));
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
        m_accept_pause.expires_after(kAcceptRetryPause);
        co_await m_accept_pause.async_wait(redirect(ec));
      }
    }
  }

  asio::awaitable<void> serve_connection(Connection& connection) {
    const std::string& client = connection.client();
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);

    // The request has usually arrived whole by now: the time limit and the
    // wait are needed only when it has not.
    error_code ec;
    http::read(connection, buffer, parser, ec);
    if (ec == asio::error::would_block) {
      if (m_stopping) {
        co_return;
      }
      beast::tcp_stream* stream = connection.stream(m_io, ec);
      if (stream == nullptr) {
        report(client, "the connection cannot be watched: " + ec.message());
        co_return;
      }
      m_receiving = stream;
      stream->expires_after(m_time_limit);
      co_await http::async_read(*stream, buffer, parser, redirect(ec));
      m_receiving = nullptr;
    }

    // A client that closes its side early still gets an answer to what it
    // sent, once the header section is complete.
    const bool have_request =
        !ec || (ec == http::error::partial_message && parser.is_header_done());
    std::optional<int> error_code_to_send;
    if (ec == http::error::header_limit) {
      error_code_to_send = 431;
    } else if (ec == http::error::body_limit) {
      error_code_to_send = 413;
    } else if (!have_request && is_parse_error(ec)) {
      // The unparsed bytes still hold the request line when the header was refused.
      const std::string_view line = parser.is_header_done() ? "-" : first_line(buffer);
      if (!is_blank(line)) {
        error_code_to_send = names_http_2_or_later(line) ? 505 : 400;
      }
    }

    // A POST's body is read by its Content-Length; one that is no length
    // leaves no body to act on, and such a request gets no answer at all.
    if (ec == http::error::bad_content_length && parser.get().method_string() == "POST") {
      report(client, "the Content-Length is not a length");
      co_return;
    }
    if (error_code_to_send) {
      const bool with_body = parser.get().method_string() != "HEAD";
      HttpResponse response = error_answer(*error_code_to_send, with_body, std::time(nullptr));
      co_await send(connection, response);
      co_return;
    }
    if (!have_request) {
      if (ec == beast::error::timeout && (parser.got_some() || buffer.size() > 0)) {
        report(client, "the request did not arrive within " + seconds_text(m_time_limit));
      }
      co_return;  // closed, timed out, stopped or blank: no answer
    }

    HttpResponse response;
    try {
      response = m_handle(to_request(parser.get(), client));
    } catch (const std::exception& e) {
      report(client, e.what());
      co_return;
    } catch (...) {
      report(client, "unknown failure");
      co_return;
    }
    co_await send(connection, response);
  }  // the connection closes here, ending an answer without Content-Length

  // Sends the whole answer; a failure is reported and ends the answer.
  asio::awaitable<void> send(Connection& connection, HttpResponse& response) {
    const std::string& client = connection.client();
    error_code ec = co_await write(connection, asio::buffer(response.bytes));
    std::vector<char> piece;
    for (std::uintmax_t left = response.file ? response.file_size : 0; !ec && left > 0;) {
      piece.resize(static_cast<size_t>(std::min<std::uintmax_t>(left, kFilePiece)));
      response.file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (static_cast<size_t>(response.file->gcount()) != piece.size()) {
        report(client, "the file ended before its announced length");
        co_return;
      }
      ec = co_await write(connection, asio::buffer(piece));
      left -= piece.size();
    }
    if (ec == beast::error::timeout) {
      report(client, "the answer made no progress for " + seconds_text(m_time_limit));
    } else if (ec) {
      report(client, "the answer could not be sent: " + ec.message());
    }
  }

  // Writes `bytes` at once when the socket takes them, else waits for it
  // within the time limit.
  asio::awaitable<error_code> write(Connection& connection, asio::const_buffer bytes) {
    error_code ec;
    connection.write_now(bytes, ec);
    if (ec != asio::error::would_block) {
      co_return ec;
    }
    beast::tcp_stream* stream = connection.stream(m_io, ec);
    if (stream == nullptr) {
      co_return ec;
    }
    stream->expires_after(m_time_limit);
    co_await asio::async_write(*stream, bytes, redirect(ec));
    co_return ec;
  }

  RequestFunction m_handle;
  std::chrono::milliseconds m_time_limit;
  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  asio::steady_timer m_accept_pause{m_io};
  uint16_t m_port = 0;

  std::atomic<bool> m_stopping = false;
  // Touched only on the server thread.
  beast::tcp_stream* m_receiving = nullptr;  // the connection whose request is arriving

  std::mutex m_control;  // start() and stop() against each other
  bool m_started = false;
  bool m_stopped = false;
  std::thread m_thread;
};

uint16_t find_free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  error_code ec;
  acceptor.open(any_port.protocol(), ec);
  if (!ec) {
    acceptor.bind(any_port, ec);
  }
  const uint16_t port = ec ? 0 : acceptor.local_endpoint(ec).port();
  if (ec) {
    throw socket_error(ec, "cannot find a free port on 127.0.0.1");
  }
  return port;
}

DashboardServer::DashboardServer(uint16_t port, RequestFunction handle,
                                 std::chrono::milliseconds time_limit)
    : m_impl(std::make_unique<Impl>(port, std::move(handle), time_limit)) {}

DashboardServer::~DashboardServer() = default;

void DashboardServer::start() { m_impl->start(); }

void DashboardServer::stop() { m_impl->stop(); }

uint16_t DashboardServer::port() const { return m_impl->port(); }

std::string DashboardServer::url() const { return fmt::format("http://127.0.0.1:{}", port()); }

}  // namespace zarvo
