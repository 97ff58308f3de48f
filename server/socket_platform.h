// What the dashboard server's sockets need beyond what Asio does alike
// everywhere: one file per platform (socket_platform_posix.cc with
// socket_platform_linux.cc or socket_platform_macos.cc,
// socket_platform_windows.cc), chosen by CMake.
//
// A connection whose request has arrived by the time it is accepted (nearly
// every one) is served with these plain non-blocking calls: handing each
// connection to Asio's loop costs system calls of its own (registering it
// with epoll and removing it again, switching it to non-blocking), more than
// the request itself takes. Only a connection that has to wait is handed to
// Asio.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zarvo {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// A connection taken from the listening socket: non-blocking, kept from
// children. Where the system needs it (Windows), `socket` already holds it
// for Asio; elsewhere it is the plain `native` socket, for the caller to close.
struct AcceptedSocket {
  NativeSocket native{boost::asio::detail::invalid_socket};
  std::optional<boost::asio::ip::tcp::socket> socket;
  boost::asio::ip::tcp::endpoint peer;
};

using AcceptHandler = std::function<void(const boost::system::error_code&, AcceptedSocket)>;

// Readies an open listening socket before its bind: kept from children, free
// to take a port that an earlier run left in TIME_WAIT, never sharing a port
// that another socket is listening on, and non-blocking where the accept is
// a plain call.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, boost::system::error_code& ec);

// Calls `accepted`, on the loop's thread, with the next connection once there
// is one: one connection per call, so that requests whose bytes the loop
// reported before it are read first. An error that concerns that connection
// alone is try_again; operation_aborted once the listener is cancelled.
void accept_when_ready(boost::asio::ip::tcp::acceptor& listener, AcceptHandler accepted);

#ifndef _WIN32
// For accept_when_ready, each POSIX system its own way: takes one connection
// from the non-blocking `listener`, a non-blocking socket kept from children,
// and its peer's end; -1 with `ec` set when there is none (try_again when
// the failure concerns that connection alone).
NativeSocket accept_nonblocking(NativeSocket listener, boost::asio::ip::tcp::endpoint& peer,
                                boost::system::error_code& ec);
#endif

// What has arrived, up to `size` bytes; eof when the client closed its
// side, would_block when nothing has arrived.
size_t receive(NativeSocket socket, char* into, size_t size, boost::system::error_code& ec);

// Sends what the socket takes now; would_block when it takes none.
size_t send_now(NativeSocket socket, boost::asio::const_buffer bytes,
                boost::system::error_code& ec);

// Bytes sent on `socket` that the client has not taken yet; -1 where the
// system does not tell.
int untaken_bytes(NativeSocket socket);

// Closes a socket that Asio does not hold; with `reset`, the connection is
// reset instead of ended in order.
void close_socket(NativeSocket socket, bool reset);

// The system's description of a socket error, in UTF-8.
std::string describe_socket_error(const boost::system::error_code& ec);

}  // namespace zarvo
