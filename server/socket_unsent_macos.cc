// macOS: the SO_NWRITE option counts the bytes in the send buffer, sent or
// not, that the peer has not acknowledged.
#include <sys/socket.h>

#include "server/socket_platform.h"

namespace zarvo {

int untaken_bytes(boost::asio::ip::tcp::socket& socket) {
  int queued = 0;
  socklen_t size = sizeof queued;
  return ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 ? queued
                                                                                          : -1;
}

}  // namespace zarvo
