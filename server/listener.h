// The dashboard server's listening socket on 127.0.0.1: accepts the
// connections, one session each, and keeps their number within the limit.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>

#include "server/connections.h"
#include "server/request_queue.h"
#include "server/socket_platform.h"

namespace zarvo {

class Listener {
 public:
  // Binds and listens on 127.0.0.1:`port` (0: a port the system picks), for
  // at most `connection_limit` connections at once. Throws SocketError, e.g.
  // "cannot listen on 127.0.0.1:8080: Address already in use". `io`
  // outlives the listener, which outlives the run of `io`.
  Listener(boost::asio::io_context& io, uint16_t port, int connection_limit, RequestTaker take,
           std::chrono::milliseconds time_limit);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return m_port; }

  // Accepts connections on the I/O thread from now on; their requests go to
  // the taker once whole.
  void start();
  // I/O thread: no more connections; those whose request is arriving are
  // closed without an answer.
  void stop();

 private:
  void accept_next();
  void on_accept(const boost::system::error_code& ec, AcceptedSocket accepted);
  void open_session(AcceptedSocket accepted);

  boost::asio::io_context& m_io;
  const RequestTaker m_take;
  const std::chrono::milliseconds m_time_limit;
  boost::asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_port = 0;
  boost::asio::ip::tcp::endpoint m_endpoint;  // 127.0.0.1:m_port

  // I/O thread only.
  Connections m_connections;
  boost::asio::steady_timer m_accept_pause;
  bool m_stopped = false;
};

}  // namespace zarvo
