// The few socket calls the dashboard server makes itself, without Asio:
// serving a connection whose request has already arrived with plain
// non-blocking calls is much cheaper than registering it with Asio's loop.
#pragma once

#include <utility>  // first: Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <string>

namespace zarvo::socket_calls {

using Native = boost::asio::ip::tcp::socket::native_handle_type;
using boost::system::error_code;

// Keeps programs that the agent starts from inheriting the socket.
void keep_from_children(Native socket, error_code& ec);

// Readies an open listening socket before its bind: kept from children, free
// to take a port that an earlier run left in TIME_WAIT, and never sharing a
// port that another socket is listening on.
void prepare_listener(boost::asio::ip::tcp::acceptor& listener, error_code& ec);

// A connection taken from the listening socket: a non-blocking socket that
// programs the agent starts do not inherit. Where the system needs it,
// `socket` already wraps it for Asio's loop.
struct Accepted {
  Native fd;
  std::optional<boost::asio::ip::tcp::socket> socket;
  boost::asio::ip::tcp::endpoint peer;
};

// Waits for the next connection on the non-blocking `listener`. Without one,
// `ec` is set: would_block or try_again for nothing or a failure that
// concerns only that one connection, operation_aborted when the listener
// closes.
boost::asio::awaitable<std::optional<Accepted>> accept_next(
    boost::asio::ip::tcp::acceptor& listener, error_code& ec);

// What has arrived, up to `size` bytes; eof when the client closed its
// side, would_block when nothing has arrived.
size_t receive(Native socket, char* into, size_t size, error_code& ec);

// Sends what the socket takes now and removes it from `bytes`; would_block
// when some is left.
void send_now(Native socket, boost::asio::const_buffer& bytes, error_code& ec);

// Bytes sent that the client has not taken yet; -1 where the system does not
// tell.
int untaken_bytes(Native socket);

// The next close resets the connection instead of ending it in order.
void reset_on_close(Native socket);

void close(Native socket);

// The system's description of a socket error, in UTF-8.
std::string describe(const error_code& ec);

}  // namespace zarvo::socket_calls
