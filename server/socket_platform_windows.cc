// The server's socket needs on Windows (Winsock).
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include "common/windows_text.h"
#include "server/socket_platform.h"

namespace zarvo {

// Winsock's sockets are inheritable unless told otherwise.
void keep_from_children(boost::asio::ip::tcp::socket::native_handle_type socket,
                        boost::system::error_code& ec) {
  ec = SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)),
                            HANDLE_FLAG_INHERIT, 0)
           ? boost::system::error_code()
           : boost::system::error_code(static_cast<int>(GetLastError()),
                                       boost::system::system_category());
}

// SO_REUSEADDR would let a second listener take the port on Windows;
// SO_EXCLUSIVEADDRUSE refuses that, and Windows rebinds over TIME_WAIT anyway.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, boost::system::error_code& ec) {
  keep_from_children(listener.native_handle(), ec);
  if (!ec) {
    listener.set_option(
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  }
}

// Winsock does not tell how much of what was sent the client has taken.
int untaken_bytes(boost::asio::ip::tcp::socket&) { return -1; }

// The standard library's own text is "Unknown error" for Winsock's codes.
std::string describe_socket_error(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() ? windows_error_text(ec.value())
                                                           : ec.message();
}

}  // namespace zarvo
