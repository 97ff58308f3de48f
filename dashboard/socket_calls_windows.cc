// The server's socket calls on Windows (Winsock).
#include <winsock2.h>
#include <windows.h>

#include "dashboard/socket_calls.h"  // first: see its includes

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>

#include "common/windows_text.h"

namespace zarvo::socket_calls {
namespace {

error_code last_error() { return error_code(WSAGetLastError(), boost::system::system_category()); }

}  // namespace

void keep_from_children(Native socket, error_code& ec) {
  ec = SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0)
           ? error_code()
           : error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

// SO_REUSEADDR would let a second listener take the port on Windows;
// SO_EXCLUSIVEADDRUSE refuses that, and Windows rebinds over TIME_WAIT anyway.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  keep_from_children(listener.native_handle(), ec);
  if (!ec) {
    listener.set_option(
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  }
}

// Asio's wait for a readable listener does not work with Windows' completion
// ports, so Asio accepts, and the connection keeps the Asio socket.
boost::asio::awaitable<std::optional<Accepted>> accept_next(
    boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  boost::asio::ip::tcp::socket socket = co_await listener.async_accept(
      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) {
    if (ec == boost::asio::error::connection_aborted || ec == boost::asio::error::connection_reset) {
      ec = boost::asio::error::try_again;
    }
    co_return std::nullopt;
  }
  error_code peer_error;
  const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(peer_error);
  socket.non_blocking(true, ec);
  if (!ec) {
    keep_from_children(socket.native_handle(), ec);
  }
  if (ec || peer_error) {
    ec = boost::asio::error::try_again;  // that connection only
    co_return std::nullopt;
  }
  const Native fd = socket.native_handle();
  co_return Accepted{.fd = fd, .socket = std::move(socket), .peer = peer};
}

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

std::string describe(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? windows_error_text(ec.value())
                                                           : ec.message();
}

}  // namespace zarvo::socket_calls
