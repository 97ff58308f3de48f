// The server's socket needs on POSIX systems; the count of untaken bytes is
// each system's own (socket_unsent_linux.cc, socket_unsent_macos.cc).
#include <cerrno>

#include "common/close_on_exec.h"
#include "server/socket_platform.h"

namespace zarvo {

void keep_from_children(boost::asio::ip::tcp::socket::native_handle_type socket,
                        boost::system::error_code& ec) {
  ec = set_close_on_exec(socket)
           ? boost::system::error_code()
           : boost::system::error_code(errno, boost::system::system_category());
}

void prepare_listener(boost::asio::ip::tcp::acceptor& listener, boost::system::error_code& ec) {
  keep_from_children(listener.native_handle(), ec);
  if (!ec) {
    listener.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
}

std::string describe_socket_error(const boost::system::error_code& ec) { return ec.message(); }

}  // namespace zarvo
