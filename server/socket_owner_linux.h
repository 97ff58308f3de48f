// The user who owns a TCP socket of this machine, from the kernel's socket
// tables: the sock_diag netlink query first, /proc/net/tcp and tcp6 when
// netlink gives no answer. Linux only.
//
// Only a socket that a process still holds counts: in state ESTABLISHED,
// FIN_WAIT1 or FIN_WAIT2, with an inode. A socket its process has closed
// has none, and the remnant the kernel keeps of it (TIME_WAIT, even when it
// shows as FIN_WAIT2) reports uid 0: without that rule a client that sends
// its request and closes at once would pass for root.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// A socket as the kernel's tables name it: its own end and its peer's.
struct TcpSocketEnds {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<uint8_t, 16> local{};  // network byte order; IPv4 in the first 4
  uint16_t local_port = 0;
  std::array<uint8_t, 16> remote{};
  uint16_t remote_port = 0;
};

// The sock_diag request (nlmsghdr and inet_diag_req_v2) for the one TCP
// socket with exactly these ends, numbered `sequence`.
std::string socket_diag_request(const TcpSocketEnds& socket, uint32_t sequence);

// The owner's uid from the kernel's answer to that request: nullopt for an
// error answer, another sequence number, a socket with other ends or in a
// state that does not count, and for a short or malformed answer.
std::optional<uid_t> owner_from_diag_answer(std::string_view answer, const TcpSocketEnds& socket,
                                            uint32_t sequence);

// The owner's uid from the text of /proc/net/tcp (or tcp6, by the family of
// `socket`): the line with these ends in a state that counts; nullopt when
// there is none.
std::optional<uid_t> owner_from_proc_table(std::string_view table, const TcpSocketEnds& socket);

// Asks the kernel: netlink with a short time limit, else /proc/net (only
// when netlink cannot tell). nullopt when the socket is not found, or not
// in a state that counts.
std::optional<uid_t> find_socket_owner(const TcpSocketEnds& socket);

// The two ways on their own, for tests.
std::optional<uid_t> find_socket_owner_by_netlink(const TcpSocketEnds& socket);
std::optional<uid_t> find_socket_owner_in_proc(const TcpSocketEnds& socket);

}  // namespace zarvo
