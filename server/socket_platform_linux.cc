// Linux: accept4 makes the connection non-blocking and close-on-exec in the
// same call; SIOCOUTQ counts the bytes in the send queue, sent or not, that
// the peer has not acknowledged.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/socket_platform.h"

namespace zarvo {

NativeSocket accept_nonblocking(NativeSocket listener, boost::asio::ip::tcp::endpoint& peer,
                                boost::system::error_code& ec) {
  socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
  const int socket = ::accept4(listener, peer.data(), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket >= 0) {
    peer.resize(peer_size);
    ec = {};
    return socket;
  }
  // Nothing there after all (the client gave up), or that connection failed.
  const bool that_one = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                        errno == ECONNABORTED || errno == EPROTO;
  ec = that_one ? boost::system::error_code(boost::asio::error::try_again)
                : boost::system::error_code(errno, boost::system::system_category());
  return -1;
}

int untaken_bytes(NativeSocket socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace zarvo
