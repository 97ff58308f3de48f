// The Linux half of socket_owner.h: the sock_diag netlink query first,
// /proc/net/tcp and tcp6 when netlink gives no answer, and their parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/socket_owner.h"

namespace zarvo {

// The same socket as an IPv6 socket names it, with the v4-mapped forms
// (::ffff:a.b.c.d) of both ends of the AF_INET `socket`.
TcpSocketEnds v4_mapped(const TcpSocketEnds& socket);

// The sock_diag request (nlmsghdr and inet_diag_req_v2) for the one TCP
// socket with exactly these ends, numbered `sequence`.
std::string socket_diag_request(const TcpSocketEnds& socket, uint32_t sequence);

// The owner's uid from the kernel's answer to that request: nullopt for an
// error answer, another sequence number, a socket with other ends or in a
// state that does not count, and for a short or malformed answer. For an
// AF_INET `socket` the kernel may describe the IPv6 socket that has its
// ends in v4-mapped form: that one counts too.
std::optional<uid_t> owner_from_diag_answer(std::string_view answer, const TcpSocketEnds& socket,
                                            uint32_t sequence);

// The owner's uid from the text of /proc/net/tcp (or tcp6, by the family of
// `socket`): the line with these ends in a state that counts; nullopt when
// there is none. (A v4-mapped socket is a line of tcp6: pass v4_mapped().)
std::optional<uid_t> owner_from_proc_table(std::string_view table, const TcpSocketEnds& socket);

// find_socket_owner asks netlink with a short time limit, else /proc/net
// (only when netlink cannot tell), each for an AF_INET socket in its
// v4-mapped form too; the two ways on their own, for tests:
std::optional<uid_t> find_socket_owner_by_netlink(const TcpSocketEnds& socket);
std::optional<uid_t> find_socket_owner_in_proc(const TcpSocketEnds& socket);

}  // namespace zarvo
