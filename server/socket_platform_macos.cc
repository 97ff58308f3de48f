// macOS: no accept4, so the accepted connection is made close-on-exec and
// non-blocking after the accept, and SO_NOSIGPIPE keeps a send to a closed
// connection from raising SIGPIPE (macOS has no MSG_NOSIGNAL); the SO_NWRITE
// option counts the bytes in the send buffer, sent or not, that the peer has
// not acknowledged.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/close_on_exec.h"
#include "server/socket_platform.h"

namespace zarvo {

NativeSocket accept_nonblocking(NativeSocket listener, boost::asio::ip::tcp::endpoint& peer,
                                boost::system::error_code& ec) {
  socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
  const int socket = ::accept(listener, peer.data(), &peer_size);
  if (socket < 0) {
    const bool that_one = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                          errno == ECONNABORTED || errno == EPROTO;
    ec = that_one ? boost::system::error_code(boost::asio::error::try_again)
                  : boost::system::error_code(errno, boost::system::system_category());
    return -1;
  }
  const int no_sigpipe = 1;
  const int flags = ::fcntl(socket, F_GETFL);
  if (!set_close_on_exec(socket) || flags < 0 ||
      ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &no_sigpipe, sizeof no_sigpipe) != 0) {
    ::close(socket);
    ec = boost::asio::error::try_again;  // that connection only
    return -1;
  }
  peer.resize(peer_size);
  ec = {};
  return socket;
}

int untaken_bytes(NativeSocket socket) {
  int queued = 0;
  socklen_t size = sizeof queued;
  return ::getsockopt(socket, SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 ? queued : -1;
}

}  // namespace zarvo
