#include "server/tcp_pcb_list.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace zarvo::pcb_list {

namespace {

size_t padded(size_t length) { return (length + 7) & ~size_t{7}; }

// The record at the start of `item`, zero beyond what the item holds;
// nullopt when the item is too short for the fields the check reads.
template <typename Record>
std::optional<Record> read_record(std::string_view item, size_t needed) {
  if (item.size() < needed) {
    return std::nullopt;
  }
  Record record{};
  std::memcpy(&record, item.data(), std::min(item.size(), sizeof record));
  return record;
}

bool same_address(const uint32_t (&words)[4], const std::array<uint8_t, 16>& address, int family) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(words);
  return family == AF_INET ? std::equal(address.begin(), address.begin() + 4, bytes + 12)
                           : std::equal(address.begin(), address.end(), bytes);
}

bool same_ends(const ProtocolBlock& block, const TcpSocketEnds& socket) {
  const uint8_t version = socket.family == AF_INET ? kIpv4 : kIpv6;
  return (block.version_flags & version) != 0 && ntohs(block.local_port) == socket.local_port &&
         ntohs(block.foreign_port) == socket.remote_port &&
         same_address(block.local_address, socket.local, socket.family) &&
         same_address(block.foreign_address, socket.remote, socket.family);
}

bool still_held(const Socket& held, const TcpBlock& tcp) {
  return (held.state & kNoFileReference) == 0 &&
         (tcp.state == kEstablished || tcp.state == kFinWait1 || tcp.state == kFinWait2);
}

}  // namespace

std::optional<uid_t> owner_from_pcb_list(std::string_view list, const TcpSocketEnds& socket) {
  ListHeader header{};
  if (list.size() < sizeof header) {
    return std::nullopt;
  }
  std::memcpy(&header, list.data(), sizeof header);
  std::optional<ProtocolBlock> block;
  std::optional<Socket> held;
  std::optional<TcpBlock> tcp;
  uint32_t seen = 0;
  for (size_t offset = padded(header.length); offset + sizeof(ItemHeader) <= list.size();) {
    ItemHeader item{};
    std::memcpy(&item, list.data() + offset, sizeof item);
    // The closing header, no longer than the opening one, ends the list.
    if (item.length <= sizeof(ListHeader)) {
      break;
    }
    if (item.length > list.size() - offset) {
      return std::nullopt;
    }
    const std::string_view bytes = list.substr(offset, item.length);
    const uint32_t kind = item.kind & kAllKinds;
    if ((seen & kind) != 0) {
      return std::nullopt;  // a second item of a kind before the socket's six are whole
    }
    seen |= kind;
    if (kind == kProtocolBlockKind) {
      block = read_record<ProtocolBlock>(bytes, offsetof(ProtocolBlock, local_address) + 16);
    } else if (kind == kSocketKind) {
      held = read_record<Socket>(bytes, offsetof(Socket, uid) + sizeof(uint32_t));
    } else if (kind == kTcpBlockKind) {
      tcp = read_record<TcpBlock>(bytes, sizeof(TcpBlock));
    }
    if (seen == kAllKinds) {
      if (!block || !held || !tcp) {
        return std::nullopt;
      }
      // Another socket of these ends may be a closed one's remnant: go on.
      if (same_ends(*block, socket) && still_held(*held, *tcp)) {
        return held->uid;
      }
      seen = 0;
    }
    offset += padded(item.length);
  }
  return std::nullopt;
}

}  // namespace zarvo::pcb_list
