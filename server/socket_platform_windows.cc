// The server's socket needs on Windows (Winsock).
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <climits>

#include "common/windows_text.h"
#include "server/socket_platform.h"

namespace zarvo {

namespace {

using boost::system::error_code;

error_code last_error() { return error_code(WSAGetLastError(), boost::system::system_category()); }

// Winsock's sockets are inheritable unless told otherwise.
void keep_from_children(NativeSocket socket, error_code& ec) {
  ec = SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)),
                            HANDLE_FLAG_INHERIT, 0)
           ? error_code()
           : error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

}  // namespace

// SO_REUSEADDR would let a second listener take the port on Windows;
// SO_EXCLUSIVEADDRUSE refuses that, and Windows rebinds over TIME_WAIT anyway.
// The accept is Asio's (below), which needs no non-blocking listener.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  keep_from_children(listener.native_handle(), ec);
  if (!ec) {
    listener.set_option(
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  }
}

namespace {

// A connection Asio accepted, made non-blocking and kept from children;
// try_again in `ec` when that fails, which concerns that connection alone.
AcceptedSocket readied(boost::asio::ip::tcp::socket socket, error_code& ec) {
  AcceptedSocket connection;
  connection.peer = socket.remote_endpoint(ec);
  if (!ec) {
    socket.non_blocking(true, ec);
  }
  if (!ec) {
    keep_from_children(socket.native_handle(), ec);
  }
  if (ec) {
    ec = boost::asio::error::try_again;
    return {};
  }
  connection.native = socket.native_handle();
  connection.socket.emplace(std::move(socket));
  return connection;
}

}  // namespace

// Asio's wait for a readable listener does not work with Windows' completion
// ports, so Asio accepts, and the connection keeps the Asio socket.
void accept_when_ready(boost::asio::ip::tcp::acceptor& listener, AcceptHandler accepted) {
  listener.async_accept(
      [accepted = std::move(accepted)](error_code ec, boost::asio::ip::tcp::socket socket) {
        if (ec == boost::asio::error::connection_aborted ||
            ec == boost::asio::error::connection_reset) {
          ec = boost::asio::error::try_again;
        }
        AcceptedSocket connection = ec ? AcceptedSocket{} : readied(std::move(socket), ec);
        accepted(ec, std::move(connection));
      });
}

size_t receive(NativeSocket socket, char* into, size_t size, error_code& ec) {
  const int got = ::recv(socket, into, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (got > 0) {
    ec = {};
    return static_cast<size_t>(got);
  }
  if (got == 0) {
    ec = boost::asio::error::eof;
    return 0;
  }
  ec = WSAGetLastError() == WSAEWOULDBLOCK ? error_code(boost::asio::error::would_block)
                                           : last_error();
  return 0;
}

size_t send_now(NativeSocket socket, boost::asio::const_buffer bytes, error_code& ec) {
  const int put = ::send(socket, static_cast<const char*>(bytes.data()),
                         static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)), 0);
  if (put != SOCKET_ERROR) {
    ec = {};
    return static_cast<size_t>(put);
  }
  ec = WSAGetLastError() == WSAEWOULDBLOCK ? error_code(boost::asio::error::would_block)
                                           : last_error();
  return 0;
}

// Winsock does not tell how much of what was sent the client has taken.
int untaken_bytes(NativeSocket) { return -1; }

void close_socket(NativeSocket socket, bool reset) {
  if (reset) {
    const ::linger at_once{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&at_once),
                 sizeof at_once);
  }
  ::closesocket(socket);
}

// The standard library's own text is "Unknown error" for Winsock's codes.
std::string describe_socket_error(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? windows_error_text(ec.value())
                                                           : ec.message();
}

}  // namespace zarvo
