// macOS's TCP socket list, built here item by item as the sysctl lays it
// out, and the owner of one socket found in it.
#include "server/tcp_pcb_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zarvo::pcb_list {
namespace {

TcpSocketEnds ends(int family, const char* local, uint16_t local_port, const char* remote,
                   uint16_t remote_port) {
  TcpSocketEnds socket{.family = family, .local_port = local_port, .remote_port = remote_port};
  inet_pton(family, local, socket.local.data());
  inet_pton(family, remote, socket.remote.data());
  return socket;
}

// The client's socket of a connection to the dashboard on 127.0.0.1:8080.
const TcpSocketEnds kClient = ends(AF_INET, "127.0.0.1", 50123, "127.0.0.1", 8080);

// One socket's six items as the system fills them.
struct Entry {
  TcpSocketEnds ends = kClient;
  uint32_t uid = 501;
  int16_t socket_state = 0x0002;  // SS_ISCONNECTED
  int32_t tcp_state = kEstablished;
  size_t socket_size = sizeof(Socket);
};

// An item of `size` bytes: the record's first bytes, then zeros.
template <typename Record>
void append(std::string& list, const Record& record, size_t size, uint32_t kind) {
  std::string item(reinterpret_cast<const char*>(&record), std::min(size, sizeof record));
  item.resize(size, '\0');
  const ItemHeader header{.length = static_cast<uint32_t>(size), .kind = kind};
  std::memcpy(item.data(), &header, sizeof header);
  item.resize((size + 7) & ~size_t{7}, '\0');
  list += item;
}

void append_entry(std::string& list, const Entry& entry) {
  ProtocolBlock block{};
  block.version_flags = entry.ends.family == AF_INET ? kIpv4 : kIpv6;
  block.local_port = htons(entry.ends.local_port);
  block.foreign_port = htons(entry.ends.remote_port);
  auto* local = reinterpret_cast<uint8_t*>(block.local_address);
  auto* foreign = reinterpret_cast<uint8_t*>(block.foreign_address);
  if (entry.ends.family == AF_INET) {
    std::memcpy(local + 12, entry.ends.local.data(), 4);
    std::memcpy(foreign + 12, entry.ends.remote.data(), 4);
  } else {
    std::memcpy(local, entry.ends.local.data(), 16);
    std::memcpy(foreign, entry.ends.remote.data(), 16);
  }
  Socket socket{};
  socket.state = entry.socket_state;
  socket.uid = entry.uid;
  TcpBlock tcp{};
  tcp.state = entry.tcp_state;
  const char buffer[48] = {};  // the buffers' and statistics' records: not read
  // The system's order: protocol block, socket, buffers, statistics, TCP block.
  append(list, block, sizeof block - 4, kProtocolBlockKind);  // a length not a multiple of 8
  append(list, socket, entry.socket_size, kSocketKind);
  append(list, buffer, sizeof buffer, kReceiveBufferKind);
  append(list, buffer, sizeof buffer, kSendBufferKind);
  append(list, buffer, 40, kStatisticsKind);
  append(list, tcp, sizeof tcp + 60, kTcpBlockKind);  // the system's record is longer
}

std::string pcb_list(const std::vector<Entry>& entries) {
  const ListHeader header{.length = sizeof(ListHeader),
                          .count = static_cast<uint32_t>(entries.size())};
  std::string list(reinterpret_cast<const char*>(&header), sizeof header);
  for (const Entry& entry : entries) {
    append_entry(list, entry);
  }
  list.append(reinterpret_cast<const char*>(&header), sizeof header);
  return list;
}

Entry other_socket(uint16_t port, uint32_t uid) {
  Entry entry;
  entry.ends.local_port = port;
  entry.uid = uid;
  return entry;
}

TEST(TcpPcbList, OwnerOfTheSocketWithExactlyTheseEnds) {
  const std::string list = pcb_list({other_socket(50100, 0), Entry{}, other_socket(50200, 502)});
  EXPECT_EQ(owner_from_pcb_list(list, kClient), 501u);

  // Each end differs in turn: not that socket.
  const TcpSocketEnds others[] = {
      ends(AF_INET, "127.0.0.1", 50124, "127.0.0.1", 8080),
      ends(AF_INET, "127.0.0.1", 50123, "127.0.0.1", 8081),
      ends(AF_INET, "127.0.0.2", 50123, "127.0.0.1", 8080),
      ends(AF_INET, "127.0.0.1", 50123, "127.0.0.3", 8080),
      ends(AF_INET6, "::ffff:127.0.0.1", 50123, "::ffff:127.0.0.1", 8080),
  };
  for (const TcpSocketEnds& socket : others) {
    EXPECT_EQ(owner_from_pcb_list(list, socket), std::nullopt)
        << socket.local_port << " " << socket.remote_port;
  }
}

TEST(TcpPcbList, Ipv6SocketsCompareAllSixteenBytes) {
  Entry v6;
  v6.ends = ends(AF_INET6, "::1", 50123, "::1", 8080);
  v6.uid = 503;
  const std::string list = pcb_list({Entry{}, v6});
  EXPECT_EQ(owner_from_pcb_list(list, v6.ends), 503u);
  EXPECT_EQ(owner_from_pcb_list(list, ends(AF_INET6, "::2", 50123, "::1", 8080)), std::nullopt);
}

TEST(TcpPcbList, OnlyASocketItsProcessStillHoldsCounts) {
  struct Case {
    const char* label;
    int16_t socket_state;
    int32_t tcp_state;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"established", 0x0002, kEstablished, 501},
      {"the client shut its sending down", 0x0002 | 0x0010, kFinWait2, 501},
      {"closing", 0x0002, kFinWait1, 501},
      {"closed by its process", 0x0002 | kNoFileReference, kFinWait2, std::nullopt},
      {"time wait", kNoFileReference, 10, std::nullopt},
      {"close wait", 0x0002, 5, std::nullopt},
      {"syn sent", 0x0004, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    Entry entry;
    entry.socket_state = c.socket_state;
    entry.tcp_state = c.tcp_state;
    EXPECT_EQ(owner_from_pcb_list(pcb_list({entry}), kClient), c.owner) << c.label;
  }
  // A closed socket's remnant before the live socket of the same ends.
  Entry remnant;
  remnant.uid = 0;
  remnant.socket_state = kNoFileReference;
  remnant.tcp_state = 10;
  EXPECT_EQ(owner_from_pcb_list(pcb_list({remnant, Entry{}}), kClient), 501u);
}

TEST(TcpPcbList, AListThatBreaksItsFormFindsNoOwner) {
  const std::string whole = pcb_list({Entry{}});
  ASSERT_EQ(owner_from_pcb_list(whole, kClient), 501u);
  EXPECT_EQ(owner_from_pcb_list("", kClient), std::nullopt);
  EXPECT_EQ(owner_from_pcb_list(whole.substr(0, sizeof(ListHeader) - 1), kClient), std::nullopt);
  // Without its TCP block (the last item) the entry is not whole.
  const size_t tcp_item = (sizeof(TcpBlock) + 60 + 7) & ~size_t{7};
  EXPECT_EQ(
      owner_from_pcb_list(whole.substr(0, whole.size() - sizeof(ListHeader) - tcp_item), kClient),
      std::nullopt);
  // A socket item that ends before its uid must not pass for uid 0, root.
  Entry short_socket;
  short_socket.socket_size = offsetof(Socket, uid);
  EXPECT_EQ(owner_from_pcb_list(pcb_list({short_socket}), kClient), std::nullopt);
}

}  // namespace
}  // namespace zarvo::pcb_list
