// The server's socket needs on POSIX systems; the non-blocking accept and the
// count of untaken bytes are each system's own (socket_platform_linux.cc,
// socket_platform_macos.cc).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/close_on_exec.h"
#include "server/socket_platform.h"

namespace zarvo {

namespace {

using boost::system::error_code;

// Reads errno, so it must run straight after the failed call, before anything else can overwrite
// it.
error_code last_error() { return error_code(errno, boost::system::system_category()); }

// Linux's flag; macOS sets SO_NOSIGPIPE on each accepted socket instead.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

}  // namespace

void prepare_listener(boost::asio::ip::tcp::acceptor& listener, error_code& ec) {
  // Each later step runs only while `ec` is clear, so the caller gets the first failure and the
  // remaining options stay unset.
  ec = set_close_on_exec(listener.native_handle()) ? error_code() : last_error();
  if (!ec) {
    listener.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    listener.non_blocking(true, ec);  // an accept must never wait
  }
}

void accept_when_ready(boost::asio::ip::tcp::acceptor& listener, AcceptHandler accepted) {
  // The wait fires once and takes nothing from the queue, so the caller must call again for the
  // next connection. `listener` is captured by reference and must outlive the wait.
  listener.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                      [&listener, accepted = std::move(accepted)](const error_code& ec) {
                        AcceptedSocket connection;
                        error_code accept_ec = ec;
                        // When the wait itself fails, no accept is tried and the handler gets the
                        // error with an invalid `native`.
                        if (!ec) {
                          connection.native = accept_nonblocking(listener.native_handle(),
                                                                 connection.peer, accept_ec);
                        }
                        accepted(accept_ec, std::move(connection));
                      });
}

// Only EINTR repeats the loop. `size` must be above zero, since a zero-byte recv returns 0, which
// would read as eof.
size_t receive(NativeSocket socket, char* into, size_t size, error_code& ec) {
  for (;;) {
    const ssize_t got = ::recv(socket, into, size, 0);
    if (got > 0) {
      ec = {};
      return static_cast<size_t>(got);
    }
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

size_t send_now(NativeSocket socket, boost::asio::const_buffer bytes, error_code& ec) {
  for (;;) {
    // The socket may take only part: offered 10000 bytes with room for 4000, this returns 4000
    // with `ec` clear, and the caller must send the rest later.
    const ssize_t put = ::send(socket, bytes.data(), bytes.size(), kNoSignal);
    if (put >= 0) {
      ec = {};
      return static_cast<size_t>(put);
    }
    if (errno != EINTR) {
      ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(boost::asio::error::would_block)
                                                   : last_error();
      return 0;
    }
  }
}

void close_socket(NativeSocket socket, bool reset) {
  if (reset) {
    // Lingering for zero seconds makes the close below drop unsent bytes and send a reset, so it
    // must be set first.
    const ::linger at_once{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  }
  ::close(socket);
}

std::string describe_socket_error(const error_code& ec) { return ec.message(); }

}  // namespace zarvo
