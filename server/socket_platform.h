// What the dashboard server's sockets need beyond what Asio does alike
// everywhere: one file per platform (socket_platform_posix.cc,
// socket_platform_windows.cc), chosen by CMake.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace zarvo {

// Keeps programs that the agent starts from inheriting `socket`.
void keep_from_children(boost::asio::ip::tcp::socket::native_handle_type socket,
                        boost::system::error_code& ec);

// Readies an open listening socket before its bind: kept from children, free
// to take a port that an earlier run left in TIME_WAIT, and never sharing a
// port that another socket is listening on.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, boost::system::error_code& ec);

// Bytes sent on `socket` that the client has not taken yet; -1 where the
// system does not tell.
int untaken_bytes(boost::asio::ip::tcp::socket& socket);

// The system's description of a socket error, in UTF-8.
std::string describe_socket_error(const boost::system::error_code& ec);

}  // namespace zarvo
