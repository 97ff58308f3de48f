// The only translation unit that sees Boost.Asio, which is slow to compile:
// the rest of the program knows the server by its header.
#include "dashboard/http_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <istream>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "dashboard/socket_calls.h"
#include "http/answers.h"
#include "http/request_reader.h"

namespace zarvo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFilePiece = 64 * 1024;
constexpr size_t kReadPiece = 16 * 1024;
// The pause after a failed accept (out of descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

const auto redirect = [](error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// One line on standard error, never through the logger: the server logs
// nothing per request.
void report(std::string_view client, std::string_view what) {
  const std::string line = escape_control_characters(
      fmt::format("dashboard: request from {} abandoned: {}", client, what));
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A std::system_error whose text is "what: cause", with the cause in the
// system's own words (the standard library's own text is "Unknown error" for
// Winsock's codes).
class SocketError : public std::system_error {
 public:
  SocketError(const error_code& ec, const std::string& what)
      : std::system_error(std::error_code(ec.value(), std::system_category()), what),
        m_text(what + ": " + socket_calls::describe(ec)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

std::string peer_text(const tcp::endpoint& peer) {
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

using NativeSocket = socket_calls::Native;

enum class Ending { orderly, reset };

// One accepted connection. Asio registers every socket it wraps with epoll and
// switches it to non-blocking with a call of its own, which costs more than the
// request itself on the usual path where the request has already arrived; so
// the connection is served with plain non-blocking calls and handed to Asio
// only when it has to wait.
//
// One thread at a time uses a connection: the I/O thread while its request
// arrives and while an answer the client is slow to take goes out, the server
// thread from the moment its request is whole until its answer is sent or
// handed back. The queue and asio::post between them order the hand-overs.
class Connection {
 public:
  // Takes the accepted connection; `on_close` runs once, when it is closed.
  Connection(socket_calls::Accepted accepted, std::function<void()> on_close)
      : m_fd(accepted.fd),
        m_client(peer_text(accepted.peer)),
        m_on_close(std::move(on_close)),
        m_socket(std::move(accepted.socket)) {}
  ~Connection() { close(Ending::orderly); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& client() const { return m_client; }
  RequestReader& reader() { return m_reader; }
  NativeSocket fd() const { return m_fd; }

  // The connection as an Asio socket, from the first wait on; null with `ec`
  // set when it cannot be watched.
  tcp::socket* socket(asio::io_context& io, error_code& ec) {
    if (!m_socket) {
      tcp::socket socket(io);
      socket.assign(tcp::v4(), m_fd, ec);
      if (ec) {
        return nullptr;
      }
      m_socket.emplace(std::move(socket));
    }
    return &*m_socket;
  }

  // What has arrived, up to `size` bytes; would_block when nothing has.
  size_t receive(char* into, size_t size, error_code& ec) {
    return socket_calls::receive(m_fd, into, size, ec);
  }

  // Sends what the socket takes now and removes it from `bytes`; would_block
  // when some is left.
  void send_now(asio::const_buffer& bytes, error_code& ec) {
    socket_calls::send_now(m_fd, bytes, ec);
  }

  // An orderly close ends an answer without Content-Length; a reset tells
  // the client that what it got is not the whole answer.
  void close(Ending ending) {
    if (!m_open) {
      return;
    }
    m_open = false;
    m_on_close();  // first, so that whoever sees the close finds the slot free
    if (ending == Ending::reset) {
      socket_calls::reset_on_close(m_fd);
    }
    if (m_socket) {
      error_code ignored;
      m_socket->close(ignored);
    } else {
      socket_calls::close(m_fd);
    }
  }

  // Used by the I/O thread while the request arrives.
  const Clock::time_point accepted = Clock::now();
  Clock::time_point last_heard = accepted;
  bool receiving = false;  // listed in `place`
  std::list<std::shared_ptr<Connection>>::iterator place;

 private:
  NativeSocket m_fd;
  std::string m_client;
  std::function<void()> m_on_close;
  RequestReader m_reader;
  std::optional<tcp::socket> m_socket;  // owns m_fd once set
  bool m_open = true;
};

// An answer on its way out: the bytes held in memory, then the file piece by piece.
class OutgoingAnswer {
 public:
  explicit OutgoingAnswer(HttpResponse response)
      : m_response(std::move(response)), m_file_left(m_response.file ? m_response.file_size : 0) {}

  // The bytes to send next; none once the whole answer is out. Sets
  // `failure` when the file cannot give the next piece.
  asio::const_buffer pending(std::string& failure) {
    if (m_sent < m_response.bytes.size()) {
      return asio::buffer(m_response.bytes) + m_sent;
    }
    if (m_piece_sent < m_piece.size() || m_file_left == 0) {
      return asio::buffer(m_piece) + m_piece_sent;
    }
    m_piece.resize(static_cast<size_t>(std::min<std::uintmax_t>(m_file_left, kFilePiece)));
    try {
      m_response.file->read(m_piece.data(), static_cast<std::streamsize>(m_piece.size()));
    } catch (const std::exception& e) {
      failure = std::string("the file could not be read: ") + e.what();
      return {};
    }
    if (static_cast<size_t>(m_response.file->gcount()) != m_piece.size()) {
      failure = "the file ended before its announced length";
      return {};
    }
    m_file_left -= m_piece.size();
    m_piece_sent = 0;
    return asio::buffer(m_piece);
  }

  // `count` bytes of the last pending() went out.
  void sent(size_t count) {
    if (m_sent < m_response.bytes.size()) {
      m_sent += count;
    } else {
      m_piece_sent += count;
    }
  }

 private:
  HttpResponse m_response;
  size_t m_sent = 0;
  std::vector<char> m_piece;
  size_t m_piece_sent = 0;
  std::uintmax_t m_file_left;
};

enum class Progress { done, waiting, failed };

// Sends as much of `answer` as the socket takes now.
Progress send_available(Connection& connection, OutgoingAnswer& answer, std::string& failure) {
  for (;;) {
    asio::const_buffer bytes = answer.pending(failure);
    if (!failure.empty()) {
      return Progress::failed;
    }
    if (bytes.size() == 0) {
      return Progress::done;
    }
    const size_t before = bytes.size();
    error_code ec;
    connection.send_now(bytes, ec);
    answer.sent(before - bytes.size());
    if (ec == asio::error::would_block) {
      return Progress::waiting;
    }
    if (ec) {
      failure = "the answer could not be sent: " + ec.message();
      return Progress::failed;
    }
  }
}

// Waits until `socket` is ready for `what`; timed_out once `deadline` has
// passed. Closing the socket meanwhile ends the wait with operation_aborted.
asio::awaitable<error_code> wait_until(tcp::socket& socket, tcp::socket::wait_type what,
                                       Clock::time_point deadline) {
  asio::steady_timer timer(socket.get_executor(), deadline);
  // The timer's handler may run after the wait is over; then it must leave
  // the socket alone, which by then may be in the server thread's hands.
  const auto waiting = std::make_shared<bool>(true);
  timer.async_wait([waiting, &socket](const error_code& ec) {
    if (!ec && *waiting) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  error_code ec;
  co_await socket.async_wait(what, redirect(ec));
  *waiting = false;
  timer.cancel();
  if (ec == asio::error::operation_aborted && socket.is_open() && Clock::now() >= deadline) {
    ec = asio::error::timed_out;
  }
  co_return ec;
}

struct Job {
  std::shared_ptr<Connection> connection;
  ReadOutcome outcome;  // a request or an error answer
};

}  // namespace

class DashboardServer::Impl {
 public:
  Impl(uint16_t port, RequestFunction handle, std::chrono::milliseconds time_limit)
      : m_handle(std::move(handle)), m_time_limit(time_limit), m_acceptor(m_io) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
      socket_calls::prepare_listener(m_acceptor, ec);
    }
    if (!ec) {
      m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
      m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
      m_acceptor.non_blocking(true, ec);  // the accept below must not wait
    }
    if (ec) {
      throw SocketError(ec, fmt::format("cannot listen on 127.0.0.1:{}", port));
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
    asio::co_spawn(m_io, accept_connections(), [](const std::exception_ptr& failure) {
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
    m_io_thread = std::thread([this] { m_io.run(); });
    m_server_thread = std::thread([this] { handle_requests(); });
  }

  void stop() {
    std::lock_guard lock(m_control);
    if (m_stopped) {
      return;
    }
    m_stopped = true;
    if (!m_started) {
      return;
    }
    {
      std::lock_guard queue_lock(m_queue_lock);
      m_stopping = true;
    }
    m_queue_ready.notify_one();
    asio::post(m_io, [this] { interrupt(); });
    m_server_thread.join();
    m_io_thread.join();
  }

 private:
  // ---- Server thread

  void handle_requests() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(m_queue_lock);
        m_queue_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
          break;
        }
        job = std::move(m_queue.front());
        m_queue.pop_front();
      }
      answer(std::move(job));
    }
    std::deque<Job> dropped;
    {
      std::lock_guard lock(m_queue_lock);
      dropped.swap(m_queue);
    }
    dropped.clear();    // closed without an answer
    m_io_work.reset();  // the I/O loop ends once the answers on their way are out
  }

  void answer(Job job) {
    Connection& connection = *job.connection;
    HttpResponse response;
    if (job.outcome.kind == ReadOutcome::Kind::error_answer) {
      response = error_answer(job.outcome.status, !job.outcome.head, std::time(nullptr));
    } else {
      job.outcome.request.client = connection.client();
      try {
        response = m_handle(job.outcome.request);
      } catch (const std::exception& e) {
        report(connection.client(), e.what());
        connection.close(Ending::orderly);
        return;
      } catch (...) {
        report(connection.client(), "unknown failure");
        connection.close(Ending::orderly);
        return;
      }
    }
    OutgoingAnswer outgoing(std::move(response));
    std::string failure;
    switch (send_available(connection, outgoing, failure)) {
      case Progress::done:
        connection.close(Ending::orderly);
        return;
      case Progress::failed:
        report(connection.client(), failure);
        connection.close(Ending::reset);
        return;
      case Progress::waiting:
        // The rest goes out from the I/O thread while the next request is handled.
        asio::post(m_io, [this, owner = std::move(job.connection),
                          rest = std::move(outgoing)]() mutable {
          asio::co_spawn(m_io, finish_answer(std::move(owner), std::move(rest)), asio::detached);
        });
        return;
    }
  }

  // ---- I/O thread

  // Runs when stop() is called: no more connections, no more requests.
  void interrupt() {
    error_code ignored;
    m_acceptor.cancel(ignored);
    m_accept_pause.cancel();
    m_slot_free.cancel();
    std::list<std::shared_ptr<Connection>> receiving;
    receiving.swap(m_receiving);
    for (const std::shared_ptr<Connection>& connection : receiving) {
      connection->receiving = false;
      connection->close(Ending::orderly);
    }
  }

  // Accepts one connection per turn of the loop, after the bytes that came
  // before it: a request that becomes whole before a newer connection
  // arrives is queued before that connection's request.
  asio::awaitable<void> accept_connections() {
    while (!m_stopping) {
      if (m_open >= kConnectionLimit && m_receiving.empty()) {
        co_await wait_for_a_free_slot();
        continue;
      }
      error_code ec;
      std::optional<socket_calls::Accepted> accepted =
          co_await socket_calls::accept_next(m_acceptor, ec);
      if (m_stopping) {
        break;
      }
      if (accepted) {
        if (m_open >= kConnectionLimit) {
          close_longest_idle();
        }
        ++m_open;
        auto connection =
            std::make_shared<Connection>(std::move(*accepted), [this] { release_slot(); });
        // The request has usually arrived whole by now: no need to wait for it.
        if (std::optional<ReadOutcome> outcome = read_available(*connection)) {
          pass_on(std::move(connection), std::move(*outcome));
        } else {
          start_receiving(std::move(connection));
        }
      } else if (ec != asio::error::would_block && ec != asio::error::try_again &&
                 ec != asio::error::operation_aborted) {
        m_accept_pause.expires_after(kAcceptRetryPause);
        co_await m_accept_pause.async_wait(redirect(ec));
      }
    }
  }

  // Every open connection waits for its answer: new ones wait in the backlog
  // until one of these closes.
  asio::awaitable<void> wait_for_a_free_slot() {
    m_accept_waiting = true;  // before the count is read again: see release_slot()
    if (m_open >= kConnectionLimit && !m_stopping) {
      m_slot_free.expires_at(Clock::time_point::max());
      error_code ec;
      co_await m_slot_free.async_wait(redirect(ec));
    }
    m_accept_waiting = false;
  }

  // Runs on either thread when a connection closes.
  void release_slot() {
    --m_open;
    if (m_accept_waiting.exchange(false)) {
      asio::post(m_io, [this] { m_slot_free.cancel(); });
    }
  }

  void close_longest_idle() {
    if (m_receiving.empty()) {
      return;
    }
    const std::shared_ptr<Connection> idle = *std::ranges::min_element(
        m_receiving, {}, [](const std::shared_ptr<Connection>& c) { return c->last_heard; });
    stop_receiving(*idle);
    idle->close(Ending::orderly);
  }

  void stop_receiving(Connection& connection) {
    if (connection.receiving) {
      connection.receiving = false;
      m_receiving.erase(connection.place);
    }
  }

  // Watches a connection whose request did not arrive at once. It is
  // registered before the next connection is accepted, so that requests
  // become whole in the order in which their bytes came.
  void start_receiving(std::shared_ptr<Connection> connection) {
    error_code ec;
    tcp::socket* socket = connection->socket(m_io, ec);
    if (socket == nullptr) {
      report(connection->client(), "the connection cannot be watched: " + ec.message());
      connection->close(Ending::orderly);
      return;
    }
    connection->place = m_receiving.insert(m_receiving.end(), connection);
    connection->receiving = true;
    asio::co_spawn(m_io, receive(std::move(connection), *socket), asio::detached);
  }

  // Reads the rest of a request, within the time limit from the connection's start.
  asio::awaitable<void> receive(std::shared_ptr<Connection> connection, tcp::socket& socket) {
    const Clock::time_point deadline = connection->accepted + m_time_limit;
    while (connection->receiving) {  // else closed, for a newer connection or by the stop
      const error_code ec = co_await wait_until(socket, tcp::socket::wait_read, deadline);
      if (!connection->receiving) {
        break;
      }
      if (ec) {
        stop_receiving(*connection);
        if (ec == asio::error::timed_out && connection->reader().started()) {
          report(connection->client(),
                 "the request did not arrive within " + seconds_text(m_time_limit));
        }
        connection->close(Ending::orderly);
        break;
      }
      if (std::optional<ReadOutcome> outcome = read_available(*connection)) {
        stop_receiving(*connection);
        pass_on(std::move(connection), std::move(*outcome));
        break;
      }
    }
  }

  // Feeds what has arrived to the connection's reader; the outcome once the
  // request is decided.
  std::optional<ReadOutcome> read_available(Connection& connection) {
    char piece[kReadPiece];
    for (;;) {
      error_code ec;
      const size_t got = connection.receive(piece, sizeof piece, ec);
      if (ec == asio::error::would_block) {
        return std::nullopt;
      }
      if (ec == asio::error::eof) {
        return connection.reader().finish();
      }
      if (ec) {
        return ReadOutcome{};  // the client went away: no one to answer
      }
      connection.last_heard = Clock::now();
      if (std::optional<ReadOutcome> outcome = connection.reader().take({piece, got})) {
        return outcome;
      }
    }
  }

  // A request whose reading is over: to the server thread, in turn, unless
  // it gets no answer.
  void pass_on(std::shared_ptr<Connection> connection, ReadOutcome outcome) {
    if (outcome.kind == ReadOutcome::Kind::no_answer) {
      if (!outcome.failure.empty()) {
        report(connection->client(), outcome.failure);
      }
      connection->close(Ending::orderly);
      return;
    }
    {
      std::lock_guard lock(m_queue_lock);
      if (!m_stopping) {
        m_queue.push_back(Job{std::move(connection), std::move(outcome)});
      }
    }
    if (connection) {
      connection->close(Ending::orderly);  // stopping: dropped unanswered
    } else {
      m_queue_ready.notify_one();
    }
  }

  // The rest of an answer that the client did not take at once.
  asio::awaitable<void> finish_answer(std::shared_ptr<Connection> connection,
                                      OutgoingAnswer outgoing) {
    error_code ec;
    tcp::socket* socket = connection->socket(m_io, ec);
    std::string failure;
    while (socket != nullptr) {
      ec = co_await wait_for_taker(*connection, *socket);
      if (ec == asio::error::timed_out) {
        failure = "the client took none of the answer for " + seconds_text(m_time_limit);
        break;
      }
      if (ec) {
        break;
      }
      const Progress progress = send_available(*connection, outgoing, failure);
      if (progress == Progress::done) {
        connection->close(Ending::orderly);
        co_return;
      }
      if (progress == Progress::failed) {
        break;
      }
    }
    report(connection->client(),
           failure.empty() ? "the answer could not be sent: " + ec.message() : failure);
    connection->close(Ending::reset);
  }

  // Waits until the socket takes more of an answer; timed_out when the client
  // has taken none of the bytes already sent to it for the time limit. Such
  // bytes leave the socket's queue as the client reads, well before the
  // socket has room enough to be writable again, so progress is measured on
  // the queue. Where the system does not tell the queue's size (Windows),
  // the limit counts from the last time the socket took bytes.
  asio::awaitable<error_code> wait_for_taker(Connection& connection, tcp::socket& socket) {
    const auto check_every = std::max(m_time_limit / 4, std::chrono::milliseconds(1));
    int untaken = socket_calls::untaken_bytes(connection.fd());
    Clock::time_point last_progress = Clock::now();
    for (;;) {
      const Clock::time_point next_check =
          std::min(Clock::now() + check_every, last_progress + m_time_limit);
      const error_code ec = co_await wait_until(socket, tcp::socket::wait_write, next_check);
      if (ec != asio::error::timed_out) {
        co_return ec;
      }
      const int now_untaken = socket_calls::untaken_bytes(connection.fd());
      if (now_untaken >= 0 && now_untaken < untaken) {
        untaken = now_untaken;
        last_progress = Clock::now();
      } else if (Clock::now() - last_progress >= m_time_limit) {
        co_return asio::error::timed_out;
      }
    }
  }

  const RequestFunction m_handle;
  const std::chrono::milliseconds m_time_limit;
  asio::io_context m_io;
  // Keeps the I/O loop running while the server thread may still hand it an answer.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_io_work{
      m_io.get_executor()};
  tcp::acceptor m_acceptor;
  asio::steady_timer m_accept_pause{m_io};
  asio::steady_timer m_slot_free{m_io};
  uint16_t m_port = 0;

  std::atomic<bool> m_stopping = false;  // written under m_queue_lock
  std::atomic<int> m_open = 0;           // open connections, whichever thread has them
  std::atomic<bool> m_accept_waiting = false;

  std::mutex m_control;  // start() and stop() against each other
  bool m_started = false;
  bool m_stopped = false;
  std::thread m_io_thread;
  std::thread m_server_thread;

  // Touched only on the I/O thread: the connections whose request is
  // arriving, oldest first.
  std::list<std::shared_ptr<Connection>> m_receiving;

  // Requests that are whole, in the order they became so, for the server thread.
  std::mutex m_queue_lock;
  std::condition_variable m_queue_ready;
  std::deque<Job> m_queue;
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
    throw SocketError(ec, "cannot find a free port on 127.0.0.1");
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
