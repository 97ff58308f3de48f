// Linux: SIOCOUTQ counts the bytes in the send queue, sent or not, that the
// peer has not acknowledged.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "server/socket_platform.h"

namespace zarvo {

int untaken_bytes(boost::asio::ip::tcp::socket& socket) {
  int queued = 0;
  return ::ioctl(socket.native_handle(), SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace zarvo
