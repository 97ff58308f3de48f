// The server's socket calls on Linux (SIOCOUTQ is Linux's).
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dashboard/socket_calls.h"  // first: see its includes

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace zarvo::socket_calls {
namespace {

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
error_code last_error() { return error_code(errno, boost::system::system_category()); }

}  // namespace

void keep_from_children(Native socket, error_code& ec) {
  ec = ::fcntl(socket, F_SETFD, FD_CLOEXEC) == 0 ? error_code() : last_error();
}

void prepare_listener(boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  keep_from_children(listener.native_handle(), ec);
  if (!ec) {
    // Reached only when the first step worked, so a failure there stays in `ec`.
    listener.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
}

// Asio would register each socket with epoll at once; the raw accept leaves
// that to the connections that have to wait.
boost::asio::awaitable<std::optional<Accepted>> accept_next(
    boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  co_await listener.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) {
    co_return std::nullopt;
  }
  Accepted accepted{.fd = -1, .socket = std::nullopt, .peer = {}};
  socklen_t peer_size = static_cast<socklen_t>(accepted.peer.capacity());
  // The flags take effect with the accept itself, so no program started from another thread can
  // inherit the socket in between. On Linux the new socket does not take over the listener's
  // non-blocking mode. `peer_size` goes in as the room available and comes back as the address's
  // real length.
  accepted.fd = ::accept4(listener.native_handle(), accepted.peer.data(), &peer_size,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (accepted.fd >= 0) {
    accepted.peer.resize(peer_size);
    co_return accepted;
  }
  // The connection can vanish between the wait and the accept.
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    ec = boost::asio::error::would_block;
  } else if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
    ec = boost::asio::error::try_again;
  } else {
    ec = last_error();
  }
  co_return std::nullopt;
}

size_t receive(Native socket, char* into, size_t size, error_code& ec) {
  for (;;) {
    const ssize_t got = ::recv(socket, into, size, 0);
    if (got > 0) {
      ec = {};
      return static_cast<size_t>(got);
    }
    // recv also returns 0 for a zero `size`, so eof means a closed client only when `size` is
    // above zero.
    if (got == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno != EINTR) {
      ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(boost::asio::error::would_block)
                                                   : last_error();
      return 0;
    }
  }
}

void send_now(Native socket, boost::asio::const_buffer& bytes, error_code& ec) {
  ec = {};
  while (bytes.size() > 0) {
    // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE, which by
    // default ends the process; now it is an EPIPE error.
    const ssize_t put = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put >= 0) {
      // With 1000 bytes and 600 taken, `bytes` becomes the last 400; if the next send gets EAGAIN,
      // the caller keeps those 400 and would_block.
      bytes += static_cast<size_t>(put);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ec = boost::asio::error::would_block;
      return;
    } else if (errno != EINTR) {
      ec = last_error();
      return;
    }
  }
}

int untaken_bytes(Native socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void reset_on_close(Native socket) {
  // Lingering for zero seconds makes close drop unsent data.
  const ::linger at_once{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
}

// The leading :: picks the system's close; without it this function would call itself.
void close(Native socket) { ::close(socket); }

std::string describe(const error_code& ec) { return ec.message(); }

}  // namespace zarvo::socket_calls
