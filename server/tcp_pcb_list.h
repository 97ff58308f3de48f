// macOS's list of TCP sockets, as the sysctl net.inet.tcp.pcblist_n gives it
// to any user (netstat reads it): a header, then for each socket six items
// (its protocol block, socket, two buffers, statistics and TCP block) in any
// order, each led by its length and kind and padded to 8 bytes, then the
// header again. The records are the system's private xinpgen, xinpcb_n,
// xsocket_n and xtcpcb_n, declared here by hand as far as the owner check
// reads them; their layout has stayed the same since macOS 10.6. Pure, so
// that it is built and tested everywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/socket_owner.h"

namespace zarvo::pcb_list {

// xso_kind of each item.
inline constexpr uint32_t kSocketKind = 0x001;
inline constexpr uint32_t kReceiveBufferKind = 0x002;
inline constexpr uint32_t kSendBufferKind = 0x004;
inline constexpr uint32_t kStatisticsKind = 0x008;
inline constexpr uint32_t kProtocolBlockKind = 0x010;
inline constexpr uint32_t kTcpBlockKind = 0x020;
inline constexpr uint32_t kAllKinds = 0x03f;

// inp_vflag bits.
inline constexpr uint8_t kIpv4 = 0x1;
inline constexpr uint8_t kIpv6 = 0x2;
// so_state: the process no longer holds the socket.
inline constexpr int16_t kNoFileReference = 0x0001;
// t_state values that count (ESTABLISHED, FIN_WAIT_1, FIN_WAIT_2).
inline constexpr int32_t kEstablished = 4;
inline constexpr int32_t kFinWait1 = 6;
inline constexpr int32_t kFinWait2 = 9;

struct ListHeader {  // xinpgen
  uint32_t length;
  uint32_t count;
  uint64_t generation;
  uint64_t socket_generation;
};

struct ItemHeader {
  uint32_t length;
  uint32_t kind;
};

struct ProtocolBlock {  // the start of xinpcb_n
  uint32_t length;
  uint32_t kind;
  uint64_t handle;
  uint16_t foreign_port;  // network byte order
  uint16_t local_port;
  uint64_t tcp_block;
  uint64_t generation;
  int32_t flags;
  uint32_t flow;
  uint8_t version_flags;
  uint8_t ttl;
  uint8_t protocol;
  // An IPv6 address, or an IPv4 one in the last 4 bytes.
  uint32_t foreign_address[4];
  uint32_t local_address[4];
};

struct Socket {  // xsocket_n
  uint32_t length;
  uint32_t kind;
  uint64_t handle;
  int16_t type;
  uint32_t options;
  int16_t linger;
  int16_t state;
  uint64_t protocol_block;
  int32_t protocol;
  int32_t family;
  int16_t queue_length;
  int16_t incomplete_queue_length;
  int16_t queue_limit;
  int16_t timeout;
  uint16_t error;
  int32_t process_group;
  uint32_t out_of_band_mark;
  uint32_t uid;
  int32_t last_pid;
  int32_t effective_pid;
};

struct TcpBlock {  // the start of xtcpcb_n
  uint32_t length;
  uint32_t kind;
  uint64_t segment_queue;
  int32_t duplicate_acks;
  int32_t timers[4];
  int32_t state;
};

// The system's offsets, whatever this compiler's alignment rules.
static_assert(offsetof(ProtocolBlock, foreign_port) == 16 &&
              offsetof(ProtocolBlock, local_port) == 18);
static_assert(offsetof(ProtocolBlock, version_flags) == 48);
static_assert(offsetof(ProtocolBlock, foreign_address) == 52 &&
              offsetof(ProtocolBlock, local_address) == 68);
static_assert(offsetof(Socket, state) == 26 && offsetof(Socket, uid) == 68 && sizeof(Socket) == 80);
static_assert(offsetof(TcpBlock, state) == 36);

// The owner of the socket with exactly these ends (its own end `local`, its
// peer `remote`) in a state that counts and still held by its process;
// nullopt when the list holds none, and for a list that breaks its form.
std::optional<uid_t> owner_from_pcb_list(std::string_view list, const TcpSocketEnds& socket);

}  // namespace zarvo::pcb_list
