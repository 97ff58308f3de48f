// The user who owns a TCP socket of this machine, from the kernel's socket
// tables; one file per POSIX system, chosen by CMake: socket_owner_linux.cc
// (sock_diag netlink, /proc/net/tcp), socket_owner_macos.cc (the
// net.inet.tcp.pcblist_n list).
//
// Only a socket that a process still holds counts: in state ESTABLISHED,
// FIN_WAIT1 or FIN_WAIT2, and not given up by its process. The remnant the
// kernel keeps of a socket its process has closed may report another user
// (on Linux uid 0): without that rule a client that sends its request and
// closes at once would pass for that user.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

namespace zarvo {

// A socket as the kernel's tables name it: its own end and its peer's.
struct TcpSocketEnds {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<uint8_t, 16> local{};  // network byte order; IPv4 in the first 4
  uint16_t local_port = 0;
  std::array<uint8_t, 16> remote{};
  uint16_t remote_port = 0;
};

// Asks the kernel; nullopt when the socket is not found, or not in a state
// that counts. An IPv6 client (Java's, say) may reach the IPv4 server at
// ::ffff:127.0.0.1: an AF_INET `socket` is found as that client's too.
std::optional<uid_t> find_socket_owner(const TcpSocketEnds& socket);

}  // namespace zarvo
