#include "server/listener.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <memory>
#include <string>
#include <utility>

#include "server/session.h"
#include "server/socket_error.h"
#include "server/socket_platform.h"

namespace zarvo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The pause after a failed accept (out of descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

Listener::Listener(asio::io_context& io, uint16_t port, int connection_limit, RequestTaker take,
                   std::chrono::milliseconds time_limit)
    : m_io(io),
      m_take(std::move(take)),
      m_time_limit(time_limit),
      m_acceptor(io),
      m_connections(connection_limit, [this] { asio::post(m_io, [this] { accept_next(); }); }),
      m_accept_pause(io) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  error_code ec;
  m_acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    prepare_listener(m_acceptor, ec);
  }
  if (!ec) {
    m_acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw SocketError(ec, fmt::format("cannot listen on 127.0.0.1:{}", port));
  }
  m_port = m_acceptor.local_endpoint(ec).port();
  m_endpoint = tcp::endpoint(endpoint.address(), m_port);
}

void Listener::start() {
  asio::post(m_io, [this] { accept_next(); });
}

void Listener::stop() {
  m_stopped = true;
  error_code ignored;
  m_acceptor.cancel(ignored);
  m_accept_pause.cancel();
  m_connections.drop_reading();
}

// One connection at a time; while every slot is taken by a connection that
// waits for its answer, new ones wait in the backlog until one closes.
void Listener::accept_next() {
  if (m_stopped || m_connections.accept_must_wait()) {
    return;  // Connections calls again once a slot is free
  }
  accept_when_ready(m_acceptor, [this](const error_code& ec, AcceptedSocket accepted) {
    on_accept(ec, std::move(accepted));
  });
}

void Listener::on_accept(const error_code& ec, AcceptedSocket accepted) {
  if (!ec && m_stopped && !accepted.socket) {
    close_socket(accepted.native, false);
  }
  if (m_stopped || ec == asio::error::operation_aborted) {
    return;
  }
  if (!ec) {
    open_session(std::move(accepted));
    accept_next();
  } else if (ec == asio::error::try_again) {
    accept_next();  // that connection only
  } else {
    m_accept_pause.expires_after(kAcceptRetryPause);
    m_accept_pause.async_wait([this](const error_code& pause) {
      if (!pause) {
        accept_next();
      }
    });
  }
}

// Every connection's own end is the listener's: no need to ask for it.
void Listener::open_session(AcceptedSocket accepted) {
  m_connections.make_room();
  const ConnectionEnds ends{.client = accepted.peer, .server = m_endpoint};
  std::make_shared<Session>(m_io, std::move(accepted), ends, m_connections, m_take, m_time_limit)
      ->start();
}

}  // namespace zarvo
