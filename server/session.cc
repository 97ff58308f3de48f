#include "server/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <utility>

#include "common/utf8.h"
#include "server/connections.h"

namespace zarvo {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr size_t kReadPiece = 16 * 1024;

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

Session::Session(asio::io_context& io, AcceptedSocket socket, ConnectionEnds ends,
                 Connections& connections, const RequestTaker& take,
                 std::chrono::milliseconds time_limit)
    : m_io(io),
      m_native(socket.native),
      m_socket(std::move(socket.socket)),
      m_ends(std::move(ends)),
      m_connections(connections),
      m_take(take),
      m_time_limit(time_limit),
      m_read_deadline(io),
      m_progress_check(io) {
  m_connections.opened();
}

Session::~Session() { close(Ending::orderly); }

std::string Session::client() const {
  return fmt::format("{}:{}", m_ends.client.address().to_string(), m_ends.client.port());
}

void Session::start() {
  m_last_heard = Clock::now();
  if (std::optional<ReadOutcome> outcome = read_arrived()) {
    pass_on(std::move(*outcome));
    return;  // no deadline, no loop: the usual case
  }
  m_reading = true;
  m_connections.add_reading(shared_from_this());
  m_read_deadline.expires_at(m_last_heard + m_time_limit);
  m_read_deadline.async_wait(
      [self = shared_from_this()](const error_code& ec) { self->on_read_deadline(ec); });
  wait_for_bytes();
}

void Session::drop() {
  stop_reading();
  close(Ending::orderly);
}

asio::ip::tcp::socket* Session::watched(error_code& ec) {
  if (!m_socket) {
    asio::ip::tcp::socket socket(m_io);
    socket.assign(asio::ip::tcp::v4(), m_native, ec);
    if (ec) {
      return nullptr;
    }
    m_socket.emplace(std::move(socket));
  }
  return &*m_socket;
}

void Session::wait_for_bytes() {
  error_code ec;
  asio::ip::tcp::socket* socket = watched(ec);
  if (socket == nullptr) {
    stop_reading();
    close(Ending::orderly);
    return;
  }
  socket->async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const error_code& ec) { self->on_bytes(ec); });
}

void Session::on_bytes(const error_code& ec) {
  if (!m_reading) {
    return;  // dropped or out of time meanwhile
  }
  std::optional<ReadOutcome> outcome = ec ? ReadOutcome{} : read_arrived();
  if (!outcome) {
    wait_for_bytes();
    return;
  }
  stop_reading();
  pass_on(std::move(*outcome));
}

// The socket is non-blocking: this takes what has arrived, and the outcome
// once the request is decided.
std::optional<ReadOutcome> Session::read_arrived() {
  char piece[kReadPiece];
  for (;;) {
    error_code ec;
    const size_t got = receive(m_native, piece, sizeof piece, ec);
    if (ec == asio::error::would_block) {
      return std::nullopt;
    }
    if (ec == asio::error::eof) {
      return m_reader.finish();
    }
    if (ec) {
      return ReadOutcome{};  // the client went away: no one to answer
    }
    m_last_heard = Clock::now();
    if (std::optional<ReadOutcome> outcome = m_reader.take({piece, got})) {
      return outcome;
    }
  }
}

void Session::on_read_deadline(const error_code& ec) {
  if (ec || !m_reading) {
    return;  // the request was decided first
  }
  stop_reading();
  if (m_reader.started()) {
    abandon("the request did not arrive within " + seconds_text(m_time_limit), Ending::orderly);
  } else {
    close(Ending::orderly);  // a client that never sent a byte is not worth a report
  }
}

void Session::stop_reading() {
  m_reading = false;
  m_read_deadline.cancel();
  m_connections.remove_reading(*this);
}

// A request whose reading is over is answered, at once or in turn, unless it
// gets no answer.
void Session::pass_on(ReadOutcome outcome) {
  if (outcome.kind == ReadOutcome::Kind::no_answer) {
    if (outcome.failure.empty()) {
      close(Ending::orderly);
    } else {
      abandon(outcome.failure, Ending::orderly);
    }
    return;
  }
  if (!m_take(WholeRequest{shared_from_this(), std::move(outcome)})) {
    close(Ending::orderly);  // the server stops: dropped unanswered
  }
}

void Session::send_answer(HttpResponse response) {
  m_answer.emplace(std::move(response));
  std::string failure;
  switch (send_available(failure)) {
    case Progress::done:
      close(Ending::orderly);
      return;
    case Progress::failed:
      abandon(failure, Ending::reset);
      return;
    case Progress::waiting:
      // The rest goes out from the I/O thread while the next request is handled.
      asio::post(m_io, [self = shared_from_this()] { self->finish_answer(); });
      return;
  }
}

// The socket is non-blocking: this sends what it takes now.
Session::Progress Session::send_available(std::string& failure) {
  for (;;) {
    const asio::const_buffer bytes = m_answer->pending(failure);
    if (!failure.empty()) {
      return Progress::failed;
    }
    if (bytes.size() == 0) {
      return Progress::done;
    }
    error_code ec;
    m_answer->sent(send_now(m_native, bytes, ec));
    if (ec == asio::error::would_block) {
      return Progress::waiting;
    }
    if (ec) {
      failure = "the answer could not be sent: " + ec.message();
      return Progress::failed;
    }
  }
}

void Session::finish_answer() {
  error_code ec;
  if (watched(ec) == nullptr) {
    abandon("the answer could not be sent: " + describe_socket_error(ec), Ending::reset);
    return;
  }
  note_progress();
  check_progress_later();
  write_more();
}

void Session::write_more() {
  std::string failure;
  const asio::const_buffer bytes = m_answer->pending(failure);
  if (!failure.empty()) {
    abandon(failure, Ending::reset);
    return;
  }
  if (bytes.size() == 0) {
    close(Ending::orderly);
    return;
  }
  m_socket->async_write_some(bytes,
                             [self = shared_from_this()](const error_code& ec, size_t count) {
                               self->on_written(ec, count);
                             });
}

void Session::on_written(const error_code& ec, size_t count) {
  if (!m_open) {
    return;  // abandoned meanwhile: the client took none of the answer in time
  }
  if (ec) {
    abandon("the answer could not be sent: " + ec.message(), Ending::reset);
    return;
  }
  m_answer->sent(count);
  note_progress();
  write_more();
}

// The socket took bytes.
void Session::note_progress() {
  m_last_progress = Clock::now();
  m_untaken = untaken_bytes(m_native);
}

// Whether the client still takes the answer is checked on the socket's queue
// as well as on the writes: bytes leave the queue as the client reads, well
// before the socket has room enough to take more. Where the system does not
// tell the queue's size (Windows), the limit counts from the last write.
void Session::check_progress_later() {
  const auto check_every = std::max(m_time_limit / 4, std::chrono::milliseconds(1));
  m_progress_check.expires_at(std::min(Clock::now() + check_every, m_last_progress + m_time_limit));
  m_progress_check.async_wait(
      [self = shared_from_this()](const error_code& ec) { self->on_progress_check(ec); });
}

void Session::on_progress_check(const error_code& ec) {
  if (ec || !m_open) {
    return;  // the answer is out, or abandoned
  }
  const int untaken = untaken_bytes(m_native);
  if (untaken >= 0 && untaken < m_untaken) {
    m_untaken = untaken;
    m_last_progress = Clock::now();
  } else if (Clock::now() - m_last_progress >= m_time_limit) {
    abandon("the client took none of the answer for " + seconds_text(m_time_limit), Ending::reset);
    return;
  }
  check_progress_later();
}

void Session::abandon(std::string_view why, Ending ending) {
  // Never through the logger: the server logs nothing per request.
  const std::string line = escape_control_characters(
      fmt::format("dashboard: request from {} abandoned: {}", client(), why));
  std::fprintf(stderr, "%s\n", line.c_str());
  close(ending);
}

void Session::close(Ending ending) {
  if (!m_open) {
    return;
  }
  m_open = false;
  m_connections.closed();  // first, so that whoever sees the close finds the slot free
  m_progress_check.cancel();
  if (!m_socket) {
    close_socket(m_native, ending == Ending::reset);
    return;
  }
  error_code ignored;
  if (ending == Ending::reset) {
    m_socket->set_option(asio::socket_base::linger(true, 0), ignored);
  }
  m_socket->close(ignored);
}

}  // namespace zarvo
