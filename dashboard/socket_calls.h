// The few socket calls the dashboard server makes itself, without Asio:
// serving a connection whose request has already arrived with plain
// non-blocking calls is much cheaper than registering it with Asio's loop.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

namespace zarvo::socket_calls {

using Native = boost::asio::ip::tcp::socket::native_handle_type;
using boost::system::error_code;

// Keeps programs that the agent starts from inheriting the socket.
void keep_from_children(Native socket, error_code& ec);

// A new non-blocking connection from the listening socket, or an invalid
// handle with `ec` set: would_block when none is waiting, try_again for a
// failure that concerns only that one connection.
Native accept(Native listener, boost::asio::ip::tcp::endpoint& peer, error_code& ec);

bool is_valid(Native socket);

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

}  // namespace zarvo::socket_calls
