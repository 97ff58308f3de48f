#include "server/socket_owner_linux.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/mutex.h"

namespace zarvo {

namespace {

// How long the kernel may take to answer the netlink query before
// /proc/net is read instead; it answers on loopback in microseconds.
constexpr suseconds_t kNetlinkPatienceMicroseconds = 100'000;

size_t address_size(int family) { return family == AF_INET6 ? 16 : 4; }

// A socket in a state its process may still be using (see the header).
bool state_counts(unsigned state) {
  return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT1 || state == TCP_FIN_WAIT2;
}

// Whether the kernel's description `found` is of `socket`.
bool describes(const inet_diag_msg& found, const TcpSocketEnds& socket) {
  const size_t size = address_size(socket.family);
  const inet_diag_sockid& id = found.id;
  return found.idiag_family == socket.family && ntohs(id.idiag_sport) == socket.local_port &&
         ntohs(id.idiag_dport) == socket.remote_port &&
         std::memcmp(id.idiag_src, socket.local.data(), size) == 0 &&
         std::memcmp(id.idiag_dst, socket.remote.data(), size) == 0;
}

// Hex digits of one field of /proc/net/tcp as a number.
template <typename Number>
bool parse_hex(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (IPv4) or 32 hex digits and the port (IPv6): the kernel
// prints each 32-bit word of the address as a number in the machine's own
// byte order, so putting each word's value back in memory gives the
// address's bytes.
bool parse_table_end(std::string_view text, int family, std::array<uint8_t, 16>& address,
                     uint16_t& port) {
  const size_t words = address_size(family) / 4;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') {
    return false;
  }
  address = {};
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    if (!parse_hex(text.substr(i * 8, 8), word)) {
      return false;
    }
    std::memcpy(address.data() + i * 4, &word, 4);
  }
  return parse_hex(text.substr(words * 8 + 1), port);
}

// The whitespace-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) {
      break;
    }
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

}  // namespace

TcpSocketEnds v4_mapped(const TcpSocketEnds& socket) {
  const auto map = [](const std::array<uint8_t, 16>& v4) {
    std::array<uint8_t, 16> v6{};
    v6[10] = 0xff;
    v6[11] = 0xff;
    std::copy_n(v4.begin(), 4, v6.begin() + 12);
    return v6;
  };
  return {.family = AF_INET6,
          .local = map(socket.local),
          .local_port = socket.local_port,
          .remote = map(socket.remote),
          .remote_port = socket.remote_port};
}

std::string socket_diag_request(const TcpSocketEnds& socket, uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its ends, no dump
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<uint8_t>(socket.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(socket.local_port);
  id.idiag_dport = htons(socket.remote_port);
  std::memcpy(id.idiag_src, socket.local.data(), address_size(socket.family));
  std::memcpy(id.idiag_dst, socket.remote.data(), address_size(socket.family));
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return std::string(reinterpret_cast<const char*>(&message), sizeof(message));
}

std::optional<uid_t> owner_from_diag_answer(std::string_view answer, const TcpSocketEnds& socket,
                                            uint32_t sequence) {
  nlmsghdr header;
  if (answer.size() < sizeof(header)) {
    return std::nullopt;
  }
  std::memcpy(&header, answer.data(), sizeof(header));
  if (header.nlmsg_len > answer.size() || header.nlmsg_seq != sequence ||
      header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;  // NLMSG_ERROR among them: no such socket
  }
  inet_diag_msg found;
  std::memcpy(&found, answer.data() + NLMSG_HDRLEN, sizeof(found));
  const bool ends_match =
      describes(found, socket) || (socket.family == AF_INET && describes(found, v4_mapped(socket)));
  if (!ends_match || !state_counts(found.idiag_state) || found.idiag_inode == 0) {
    return std::nullopt;
  }
  return found.idiag_uid;
}

std::optional<uid_t> owner_from_proc_table(std::string_view table, const TcpSocketEnds& socket) {
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
  constexpr size_t kLocal = 1, kRemote = 2, kState = 3, kUid = 7, kInode = 9;
  size_t at = table.find('\n');  // past the heading
  while (at != std::string_view::npos && at < table.size()) {
    const size_t end = std::min(table.find('\n', at + 1), table.size());
    const std::vector<std::string_view> fields = fields_of(table.substr(at + 1, end - at - 1));
    at = end;
    TcpSocketEnds ends{.family = socket.family};
    unsigned state = 0;
    uid_t uid = 0;
    unsigned long inode = 0;
    if (fields.size() <= kInode ||
        !parse_table_end(fields[kLocal], socket.family, ends.local, ends.local_port) ||
        !parse_table_end(fields[kRemote], socket.family, ends.remote, ends.remote_port) ||
        ends.local != socket.local || ends.local_port != socket.local_port ||
        ends.remote != socket.remote || ends.remote_port != socket.remote_port) {
      continue;
    }
    const auto [uid_end, uid_error] =
        std::from_chars(fields[kUid].data(), fields[kUid].data() + fields[kUid].size(), uid);
    const auto [inode_end, inode_error] = std::from_chars(
        fields[kInode].data(), fields[kInode].data() + fields[kInode].size(), inode);
    if (!parse_hex(fields[kState], state) || uid_error != std::errc() ||
        uid_end != fields[kUid].data() + fields[kUid].size() || inode_error != std::errc()) {
      return std::nullopt;
    }
    if (state_counts(state) && inode != 0) {
      return uid;
    }
    // A remnant with the same ends (TIME_WAIT): the live socket may follow.
  }
  return std::nullopt;
}

namespace {

// What the netlink query came to.
struct NetlinkOutcome {
  enum class Kind {
    socket,     // the kernel described the socket: `owner` is all there is to know
    error,      // the kernel said no: no such socket, or no table for it
    no_answer,  // netlink cannot be used, or did not answer in time
  };
  Kind kind = Kind::no_answer;
  std::optional<uid_t> owner;
};

// The sock_diag socket, opened by the first query and kept open: opening one
// for every query costs three more system calls and three times the time.
// After any failure it is closed, and the next query opens a new one, so
// that an answer that came too late is never read as the next query's.
// Every thread that checks a peer shares it.
class DiagSocket {
 public:
  NetlinkOutcome ask(const TcpSocketEnds& socket) EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    if (m_fd < 0 && !open()) {
      return {};
    }
    const uint32_t sequence = ++m_sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const std::string request = socket_diag_request(socket, sequence);
    if (::sendto(m_fd, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) != static_cast<ssize_t>(request.size())) {
      close();
      return {};
    }
    char answer[8192];
    const ssize_t got = ::recv(m_fd, answer, sizeof(answer), 0);
    nlmsghdr header;
    if (got < static_cast<ssize_t>(sizeof(header))) {
      close();  // out of time, or failed
      return {};
    }
    std::memcpy(&header, answer, sizeof(header));
    if (header.nlmsg_seq != sequence) {
      close();
      return {};
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      return {.kind = NetlinkOutcome::Kind::error, .owner = std::nullopt};
    }
    return {.kind = NetlinkOutcome::Kind::socket,
            .owner = owner_from_diag_answer(std::string_view(answer, static_cast<size_t>(got)),
                                            socket, sequence)};
  }

 private:
  bool open() REQUIRES(m_lock) {
    m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_fd < 0) {
      return false;
    }
    const timeval patience{.tv_sec = 0, .tv_usec = kNetlinkPatienceMicroseconds};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    return true;
  }

  void close() REQUIRES(m_lock) {
    ::close(m_fd);
    m_fd = -1;
  }

  Mutex m_lock;
  int m_fd GUARDED_BY(m_lock) = -1;
  uint32_t m_sequence GUARDED_BY(m_lock) = 0;
};

DiagSocket& diag_socket() {
  static DiagSocket* const kept = new DiagSocket;  // never destroyed: used until the exit
  return *kept;
}

// Linux finds a v4-mapped socket by its IPv4 ends; a kernel that does not is
// asked for its IPv6 form. That second query is only made for a socket that
// is not there, which no client of the program's own user is.
NetlinkOutcome ask_netlink(const TcpSocketEnds& socket) {
  NetlinkOutcome asked = diag_socket().ask(socket);
  if (asked.kind == NetlinkOutcome::Kind::error && socket.family == AF_INET) {
    asked = diag_socket().ask(v4_mapped(socket));
  }
  return asked;
}

std::optional<uid_t> owner_in_proc_table(const TcpSocketEnds& socket) {
  std::ifstream file(socket.family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp",
                     std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return owner_from_proc_table(table, socket);
}

}  // namespace

std::optional<uid_t> find_socket_owner_by_netlink(const TcpSocketEnds& socket) {
  return ask_netlink(socket).owner;
}

std::optional<uid_t> find_socket_owner_in_proc(const TcpSocketEnds& socket) {
  std::optional<uid_t> owner = owner_in_proc_table(socket);
  if (!owner && socket.family == AF_INET) {
    owner = owner_in_proc_table(v4_mapped(socket));
  }
  return owner;
}

// /proc/net/tcp is read only when netlink cannot tell: it lists every socket
// of the machine, which takes milliseconds where there are thousands. The
// kernel's "no such socket" is the same error as "no table for TCP" (the
// diag module missing), so it is taken at its word only once netlink has
// described a socket.
std::optional<uid_t> find_socket_owner(const TcpSocketEnds& socket) {
  static std::atomic<bool> netlink_works{false};
  const NetlinkOutcome asked = ask_netlink(socket);
  if (asked.kind == NetlinkOutcome::Kind::socket) {
    netlink_works = true;
    return asked.owner;
  }
  if (asked.kind == NetlinkOutcome::Kind::error && netlink_works) {
    return std::nullopt;
  }
  return find_socket_owner_in_proc(socket);
}

}  // namespace zarvo
