// The server's socket calls on Windows (Winsock).
#include <winsock2.h>
#include <windows.h>

#include <boost/asio/error.hpp>
#include <climits>

#include "dashboard/socket_calls.h"

namespace zarvo::socket_calls {
namespace {

error_code last_error() { return error_code(WSAGetLastError(), boost::system::system_category()); }

}  // namespace

void keep_from_children(Native socket, error_code& ec) {
  ec = SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0)
           ? error_code()
           : error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

Native accept(Native listener, boost::asio::ip::tcp::endpoint& peer, error_code& ec) {
  int peer_size = static_cast<int>(peer.capacity());
  const SOCKET socket = ::accept(listener, peer.data(), &peer_size);
  if (socket == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    ec = error == WSAEWOULDBLOCK                          ? boost::asio::error::would_block
         : error == WSAECONNRESET || error == WSAEINTR ? boost::asio::error::try_again
                                                          : last_error();
    return socket;
  }
  peer.resize(static_cast<size_t>(peer_size));
  // A socket accepted from a non-blocking one is non-blocking too, but its
  // handle is inheritable: both set here.
  u_long non_blocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    ec = last_error();
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  keep_from_children(socket, ec);
  return socket;
}

bool is_valid(Native socket) { return static_cast<SOCKET>(socket) != INVALID_SOCKET; }

size_t receive(Native socket, char* into, size_t size, error_code& ec) {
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

void send_now(Native socket, boost::asio::const_buffer& bytes, error_code& ec) {
  ec = {};
  while (bytes.size() > 0) {
    const int put = ::send(socket, static_cast<const char*>(bytes.data()),
                           static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)), 0);
    if (put != SOCKET_ERROR) {
      bytes += static_cast<size_t>(put);
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      ec = boost::asio::error::would_block;
      return;
    } else {
      ec = last_error();
      return;
    }
  }
}

// Winsock does not tell how much of what was sent the client has taken.
int untaken_bytes(Native) { return -1; }

void reset_on_close(Native socket) {
  const ::linger at_once{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&at_once),
               sizeof at_once);
}

void close(Native socket) { ::closesocket(socket); }

}  // namespace zarvo::socket_calls
