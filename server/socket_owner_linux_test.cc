/*
 * Checks the Linux lookup of a TCP socket's owner at two levels. The first tests feed the request
 * builder and the two parsers fixed bytes and table text, so states, remnants and damaged input
 * can be tried without a kernel that produces them. The later ones open real loopback connections
 * and ask the running kernel by netlink, by /proc/net and by the two combined, following the
 * client from open through half closed to closed. The fixed cases revolve around one client
 * socket, which helpers turn into a kernel answer or a table line.
 */
#include "server/socket_owner_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cstring>
#include <functional>
#include <string>

namespace zarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// inet_pton fills the first 4 address bytes and the other 12 stay zero. The table parser compares
// all 16, so stray bytes there would make equal IPv4 ends differ.
TcpSocketEnds ipv4_ends(const char* local, uint16_t local_port, const char* remote,
                        uint16_t remote_port) {
  TcpSocketEnds ends{.family = AF_INET, .local_port = local_port, .remote_port = remote_port};
  inet_pton(AF_INET, local, ends.local.data());
  inet_pton(AF_INET, remote, ends.remote.data());
  return ends;
}

// The client's socket of a connection to 127.0.0.1:8080.
const TcpSocketEnds kClient = ipv4_ends("127.0.0.1", 40000, "127.0.0.1", 8080);

// An answer as the kernel gives it for `ends`, changed by `change`.
std::string diag_answer(const TcpSocketEnds& ends, uint32_t sequence,
                        const std::function<void(nlmsghdr&, inet_diag_msg&)>& change) {
  // nlmsghdr takes 16 bytes, which is NLMSG_HDRLEN, so `found` lies just where the parser looks
  // for it.
  struct {
    nlmsghdr header;
    inet_diag_msg found;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_seq = sequence;
  message.found.idiag_family = static_cast<uint8_t>(ends.family);
  message.found.idiag_state = TCP_ESTABLISHED;
  message.found.id.idiag_sport = htons(ends.local_port);
  message.found.id.idiag_dport = htons(ends.remote_port);
  // All 16 bytes are copied for IPv4 too: the parser compares only the first 4 for AF_INET, and an
  // IPv6 answer needs them all.
  std::memcpy(message.found.id.idiag_src, ends.local.data(), 16);
  std::memcpy(message.found.id.idiag_dst, ends.remote.data(), 16);
  message.found.idiag_uid = 1000;
  // Must not be 0: the parser takes a socket without an inode for one its process has given up.
  message.found.idiag_inode = 4242;
  // Runs after the defaults are set and before the bytes are copied out, so a case can override
  // any field. The string keeps its full size even when a case alters nlmsg_len.
  change(message.header, message.found);
  return std::string(reinterpret_cast<const char*>(&message), sizeof(message));
}

TEST(SocketOwnerTest, RequestNamesTheSocketByItsExactEnds) {
  const std::string bytes = socket_diag_request(kClient, 7);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message;
  // An ASSERT, since the memcpy below would read past the end of a shorter string.
  ASSERT_EQ(bytes.size(), sizeof(message));
  std::memcpy(&message, bytes.data(), sizeof(message));
  EXPECT_EQ(message.header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
  EXPECT_EQ(message.header.nlmsg_flags, NLM_F_REQUEST);  // a dump would list every socket
  EXPECT_EQ(message.header.nlmsg_seq, 7u);
  EXPECT_EQ(message.request.sdiag_family, AF_INET);
  EXPECT_EQ(message.request.sdiag_protocol, IPPROTO_TCP);
  EXPECT_EQ(ntohs(message.request.id.idiag_sport), 40000);
  EXPECT_EQ(ntohs(message.request.id.idiag_dport), 8080);
  // Address words travel in network byte order while INADDR_LOOPBACK is a host-order number, hence
  // the htonl.
  EXPECT_EQ(message.request.id.idiag_src[0], htonl(INADDR_LOOPBACK));
  EXPECT_EQ(message.request.id.idiag_dst[0], htonl(INADDR_LOOPBACK));
  // Both halves must hold the "no cookie" value, or the kernel would compare them with the
  // socket's own cookie and refuse the match.
  EXPECT_EQ(message.request.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
  EXPECT_EQ(message.request.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);
}

// Starts from an answer the parser accepts and alters it case by case, so that a nullopt can be
// traced to the one rule the case breaks.
TEST(SocketOwnerTest, AnswerGivesTheUidOnlyForTheSameLiveSocket) {
  struct Case {
    const char* what;
    std::function<void(nlmsghdr&, inet_diag_msg&)> change;
    // Uid 0 is a real owner, root, and must stay distinct from nullopt, which means that no owner
    // was found.
    std::optional<uid_t> expected;
  };
  const Case cases[] = {
      {"as asked", [](nlmsghdr&, inet_diag_msg&) {}, 1000},
      {"half closed by the client",
       [](nlmsghdr&, inet_diag_msg& m) { m.idiag_state = TCP_FIN_WAIT2; }, 1000},
      {"root's", [](nlmsghdr&, inet_diag_msg& m) { m.idiag_uid = 0; }, 0},
      {"a remnant shown as FIN_WAIT2",
       [](nlmsghdr&, inet_diag_msg& m) {
         // FIN_WAIT2 passes the state check and uid 0 reads as root, so the zero inode alone gets
         // this answer refused.
         m.idiag_state = TCP_FIN_WAIT2;
         m.idiag_uid = 0;
         m.idiag_inode = 0;
       },
       std::nullopt},
      {"TIME_WAIT", [](nlmsghdr&, inet_diag_msg& m) { m.idiag_state = TCP_TIME_WAIT; },
       std::nullopt},
      {"a listener", [](nlmsghdr&, inet_diag_msg& m) { m.idiag_state = TCP_LISTEN; }, std::nullopt},
      {"another sequence", [](nlmsghdr& h, inet_diag_msg&) { h.nlmsg_seq = 8; }, std::nullopt},
      {"an error answer", [](nlmsghdr& h, inet_diag_msg&) { h.nlmsg_type = NLMSG_ERROR; },
       std::nullopt},
      {"another family", [](nlmsghdr&, inet_diag_msg& m) { m.idiag_family = AF_INET6; },
       std::nullopt},
      {"another client port", [](nlmsghdr&, inet_diag_msg& m) { m.id.idiag_sport = htons(40001); },
       std::nullopt},
      {"another server port", [](nlmsghdr&, inet_diag_msg& m) { m.id.idiag_dport = htons(80); },
       std::nullopt},
      {"the ends swapped",
       [](nlmsghdr&, inet_diag_msg& m) { std::swap(m.id.idiag_sport, m.id.idiag_dport); },
       std::nullopt},
      {"another address",
       [](nlmsghdr&, inet_diag_msg& m) { m.id.idiag_src[0] = htonl(0x7f000002); }, std::nullopt},
      {"a length beyond the bytes", [](nlmsghdr& h, inet_diag_msg&) { h.nlmsg_len += 4; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owner_from_diag_answer(diag_answer(kClient, 7, c.change), kClient, 7), c.expected)
        << c.what;
  }

  // An IPv6 client that reached the IPv4 server at ::ffff:127.0.0.1: the
  // kernel describes its socket with both ends v4-mapped.
  const auto as_ipv6 = [](nlmsghdr&, inet_diag_msg&) {};
  const TcpSocketEnds mapped = v4_mapped(kClient);
  // The direct comparison fails on the family, AF_INET6 against AF_INET; the match comes from the
  // parser's second try with v4_mapped(kClient).
  EXPECT_EQ(owner_from_diag_answer(diag_answer(mapped, 7, as_ipv6), kClient, 7), 1000u);
  EXPECT_EQ(owner_from_diag_answer(diag_answer(mapped, 7, as_ipv6), mapped, 7), 1000u);
  TcpSocketEnds other_v6 = mapped;
  other_v6.local[10] = 0;  // ::7f00:1, no v4-mapped address
  EXPECT_EQ(owner_from_diag_answer(diag_answer(other_v6, 7, as_ipv6), kClient, 7), std::nullopt);
  const auto as_ipv4 = [](nlmsghdr&, inet_diag_msg& m) { m.idiag_family = AF_INET; };
  EXPECT_EQ(owner_from_diag_answer(diag_answer(mapped, 7, as_ipv4), kClient, 7), std::nullopt);
  const std::string whole = diag_answer(kClient, 7, [](nlmsghdr&, inet_diag_msg&) {});
  // 0 and 8 bytes cannot hold the 16-byte header. The two longer cuts hold it, but its nlmsg_len
  // promises more bytes than are left.
  for (size_t cut : {size_t{0}, size_t{8}, sizeof(nlmsghdr), whole.size() - 1}) {
    EXPECT_EQ(owner_from_diag_answer(whole.substr(0, cut), kClient, 7), std::nullopt) << cut;
  }
}

// Lines as /proc/net/tcp shows them on a little-endian machine, where
// 127.0.0.1 is 0100007F; the uid is the eighth field, the inode the tenth.
std::string proc_line(const char* local, const char* remote, const char* state, int uid,
                      int inode) {
  // The parser finds fields by counting them between blanks. The queue pair and the timer pair are
  // each joined by a colon and count as one field, which puts the uid at index 7 and the inode at
  // index 9.
  return std::string("   1: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
         std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

// The parser skips everything up to the first newline without reading it, so a table needs this
// line in front or its first socket would be lost.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

TEST(SocketOwnerTest, ProcTableGivesTheUidOfTheClientsLiveSocket) {
  // True only on a big-endian machine, where the parser would put the word 0100007F in memory as
  // 1.0.0.127.
  if (htonl(1) == 1) {
    GTEST_SKIP() << "the table lines below are a little-endian machine's";
  }
  // In hex, port 8080 is 1F90 and 40000 is 9C40; state 0A is LISTEN, 01 ESTABLISHED and 05
  // FIN_WAIT2.
  const std::string listener = proc_line("0100007F:1F90", "00000000:0000", "0A", 1000, 11);
  // The same connection seen from the server: the ends are swapped, so it must not be taken for
  // the client's line.
  const std::string server_side = proc_line("0100007F:1F90", "0100007F:9C40", "01", 1000, 12);
  const std::string client = proc_line("0100007F:9C40", "0100007F:1F90", "01", 65534, 13);
  const std::string remnant = proc_line("0100007F:9C40", "0100007F:1F90", "05", 0, 0);
  const std::string other_port = proc_line("0100007F:9C41", "0100007F:1F90", "01", 33, 14);
  std::string broken_uid = client;
  // Parsing "6x534" stops at the x with the value 6. The parser must notice that digits are left
  // over, or it would report uid 6.
  broken_uid.replace(broken_uid.find(" 65534 "), 7, " 6x534 ");
  struct Case {
    const char* what;
    std::string table;
    std::optional<uid_t> expected;
  };
  // A remnant must not end the search, since the live line may follow it; a line with matching
  // ends but an unreadable uid does end it, with nullopt.
  const Case cases[] = {
      {"among others", std::string(kHeading) + listener + server_side + other_port + client, 65534},
      {"after a remnant of the same ends", std::string(kHeading) + remnant + client, 65534},
      {"only the remnant", std::string(kHeading) + remnant, std::nullopt},
      {"only the server's end and others",
       std::string(kHeading) + listener + server_side + other_port, std::nullopt},
      {"the line without its last newline",
       std::string(kHeading) + client.substr(0, client.size() - 1), 65534},
      {"the heading alone", kHeading, std::nullopt},
      {"nothing", "", std::nullopt},
      {"a cut line", std::string(kHeading) + "   1: 0100007F:9C40 0100007F:1F90 01\n",
       std::nullopt},
      {"a broken uid", std::string(kHeading) + broken_uid, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owner_from_proc_table(c.table, kClient), c.expected) << c.what;
  }

  TcpSocketEnds v6{.family = AF_INET6, .local_port = 40000, .remote_port = 8080};
  inet_pton(AF_INET6, "::1", v6.local.data());
  inet_pton(AF_INET6, "::1", v6.remote.data());
  // The last word of ::1 is the bytes 00 00 00 01, which a little-endian machine reads as the
  // number 01000000.
  const std::string v6_line = proc_line("00000000000000000000000001000000:9C40",
                                        "00000000000000000000000001000000:1F90", "01", 1000, 15);
  EXPECT_EQ(owner_from_proc_table(std::string(kHeading) + v6_line, v6), 1000u);
  // An IPv4 end is 13 characters long and an IPv6 end 37, so a lookup by IPv4 ends passes over the
  // lines of tcp6.
  EXPECT_EQ(owner_from_proc_table(std::string(kHeading) + v6_line, kClient), std::nullopt);
  // tcp6 lists an IPv6 client of an IPv4 server with v4-mapped ends.
  const std::string mapped_line =
      proc_line("0000000000000000FFFF00000100007F:9C40", "0000000000000000FFFF00000100007F:1F90",
                "01", 1000, 16);
  EXPECT_EQ(owner_from_proc_table(std::string(kHeading) + mapped_line, v4_mapped(kClient)), 1000u);
  // The ports agree and only the addresses differ, so a match on ports alone would fail here.
  EXPECT_EQ(owner_from_proc_table(std::string(kHeading) + mapped_line, v6), std::nullopt);
}

// A real connection of this process: each way finds our own uid while the
// client holds its socket, and none once the client has closed it (the
// kernel then reports uid 0 for the remnant, which must not pass for root).
using FindOwner = std::optional<uid_t> (*)(const TcpSocketEnds&);
// The lookup under test is the parameter, so each test body runs once per way. `find` is public
// because a free function below calls it.
class LiveSocketOwnerTest : public ::testing::TestWithParam<FindOwner> {
 public:
  std::optional<uid_t> find(const TcpSocketEnds& ends) const { return GetParam()(ends); }
};

// Names the client's socket from the server's side: the remote end of the accepted socket is the
// client's local end. to_bytes gives network byte order, as TcpSocketEnds wants.
TcpSocketEnds client_ends(const tcp::socket& accepted) {
  TcpSocketEnds ends{.family = AF_INET,
                     .local_port = accepted.remote_endpoint().port(),
                     .remote_port = accepted.local_endpoint().port()};
  const auto client = accepted.remote_endpoint().address().to_v4().to_bytes();
  const auto server = accepted.local_endpoint().address().to_v4().to_bytes();
  std::copy(client.begin(), client.end(), ends.local.begin());
  std::copy(server.begin(), server.end(), ends.remote.begin());
  return ends;
}

// The client's owner while it holds its socket, and none once it has closed.
void expect_owner_until_closed(const LiveSocketOwnerTest& test, tcp::socket& client,
                               tcp::acceptor& acceptor) {
  // The client has connected already: the kernel completes the handshake for a listening socket,
  // so one thread can do both. `accepted` stays open to the end, which keeps the closed client's
  // connection from finishing.
  tcp::socket accepted = acceptor.accept();
  // Taken while both sides are open and reused after the close, when the connection may no longer
  // report its peer.
  const TcpSocketEnds ends = client_ends(accepted);
  EXPECT_EQ(test.find(ends), geteuid());

  // Sends a FIN, which moves the client to FIN_WAIT1 or FIN_WAIT2; both still count while the
  // process holds the socket.
  client.shutdown(tcp::socket::shutdown_send);  // half closed, still held
  EXPECT_EQ(test.find(ends), geteuid());

  client.close();
  EXPECT_EQ(test.find(ends), std::nullopt);
}

TEST_P(LiveSocketOwnerTest, FindsTheClientsOwnerUntilTheClientCloses) {
  asio::io_context io;
  // Port 0 lets the kernel pick a free one, so that test runs do not collide; the client reads it
  // back from the acceptor.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  expect_owner_until_closed(*this, client, acceptor);
}

// An IPv6 client of the IPv4 server, as Java's connects by default: the
// server sees IPv4 ends, the kernel lists the client's IPv6 socket.
TEST_P(LiveSocketOwnerTest, FindsTheOwnerOfAnIpv6ClientAtAV4MappedAddress) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io, tcp::v6());
  // An IPv6-only socket cannot connect to a v4-mapped address, and the system's default may be
  // either, so the option is set explicitly.
  client.set_option(asio::ip::v6_only(false));
  client.connect({asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::loopback()),
                  acceptor.local_endpoint().port()});
  expect_owner_until_closed(*this, client, acceptor);
}

// Names are picked by position and must follow the order of the Values below; a way added there
// needs a name here too. GoogleTest accepts only letters, digits and underscores in them.
std::string way_name(const ::testing::TestParamInfo<FindOwner>& info) {
  const char* const names[] = {"Netlink", "ProcNetTcp", "NetlinkElseProc"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(EachWay, LiveSocketOwnerTest,
                         ::testing::Values(&find_socket_owner_by_netlink,
                                           &find_socket_owner_in_proc, &find_socket_owner),
                         way_name);

}  // namespace
}  // namespace zarvo
