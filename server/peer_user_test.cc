/*
 * Checks the access rule, the request filter, the refusal log and the platform's owner look-up,
 * from pure functions up to a real connection. The first three run on made-up users, requests and
 * times, so they need no socket and no waiting. The last opens a loopback connection within the
 * test process and asks the real check who holds its client end.
 */
#include "server/peer_user.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_message.h"

namespace zarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(PeerAccessTest, OwnUserAndAdministratorGetEverythingMetricsUsersMetricsOthersNothing) {
  // Plain numbers stand in for users, since the rule is a template that needs only equality.
  const uint32_t own = 1000;
  const std::vector<uint32_t> metrics_users = {110, 65534};
  struct Case {
    std::optional<uint32_t> owner;
    std::optional<uint32_t> administrator;
    PeerAccess expected;
  };
  const Case cases[] = {
      {1000, 0, PeerAccess::everything},
      {0, 0, PeerAccess::everything},
      {0, std::nullopt, PeerAccess::nothing},  // where no account may act as anyone
      {110, 0, PeerAccess::metrics_only},
      {65534, 0, PeerAccess::metrics_only},
      {1001, 0, PeerAccess::nothing},
      {std::nullopt, 0, PeerAccess::nothing},  // owner not found: closed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer_access(c.owner, own, c.administrator, metrics_users), c.expected)
        << "owner " << (c.owner ? std::to_string(*c.owner) : "unknown");
  }
  // The own user is served with no administrator and no metrics users. The type is spelled out
  // because neither std::nullopt nor {} lets the compiler deduce it.
  EXPECT_EQ(peer_access<uint32_t>(own, own, std::nullopt, {}), PeerAccess::everything);
}

TEST(PeerAccessTest, MetricsUsersMayOnlyReadTheMetrics) {
  struct Case {
    const char* method;
    const char* target;
    bool metrics_user_served;
  };
  // The refused targets are near misses, such as a query, a doubled slash, a path that climbs out
  // and an absolute URL: the target is compared as it was sent, without normalising.
  const Case cases[] = {
      {"GET", "/metrics", true},      {"HEAD", "/metrics", true},
      {"POST", "/metrics", false},    {"get", "/metrics", false},
      {"GET", "/api/state", false},   {"GET", "/metrics?x=1", false},
      {"GET", "//metrics", false},    {"GET", "/metrics/../api/state", false},
      {"POST", "/api/config", false}, {"GET", "http://127.0.0.1:1/metrics", false},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    EXPECT_EQ(peer_may_ask(PeerAccess::metrics_only, request), c.metrics_user_served)
        << c.method << " " << c.target;
    // The other two levels ignore the request, so each row must give them the same result.
    EXPECT_TRUE(peer_may_ask(PeerAccess::everything, request)) << c.method << " " << c.target;
    EXPECT_FALSE(peer_may_ask(PeerAccess::nothing, request)) << c.method << " " << c.target;
  }
}

TEST(RefusalLogTest, OneLineAMinuteNamingTheOwnerAndCountingTheRest) {
  RefusalLog log;
  // Times are passed in as offsets from this one, so two minutes of log pass without a sleep.
  const auto start = RefusalLog::Clock::now();
  const PeerVerdict stranger{.access = PeerAccess::nothing, .owner = "uid 1001"};
  EXPECT_EQ(log.refused(stranger, "127.0.0.1:4000", start),
            "Dashboard request from 127.0.0.1:4000 refused: uid 1001 is not the user this "
            "program runs as");
  EXPECT_EQ(log.refused(stranger, "127.0.0.1:4001", start + std::chrono::seconds(1)), std::nullopt);
  // 59 s after the first line is still within the quiet time, so this is the second refusal
  // counted.
  EXPECT_EQ(log.refused({}, "127.0.0.1:4002", start + std::chrono::seconds(59)), std::nullopt);
  // At exactly 60 s the quiet time is over, since only a shorter gap is quiet. The empty verdict
  // has no owner, which selects the "could not be found" wording.
  EXPECT_EQ(log.refused({}, "127.0.0.1:4003", start + std::chrono::seconds(60)),
            "Dashboard request from 127.0.0.1:4003 refused: the user behind the connection "
            "could not be found (2 more refused since the last such line)");
  const PeerVerdict scraper{.access = PeerAccess::metrics_only, .owner = "uid 110"};
  // 61 s after the previous line, which reset the count: with nothing counted since, the line ends
  // without a "more refused" note.
  EXPECT_EQ(log.refused(scraper, "127.0.0.1:4004", start + std::chrono::seconds(121)),
            "Dashboard request from 127.0.0.1:4004 refused: uid 110 is one of metrics_users, "
            "which may read /metrics alone");
}

// The check on a real loopback connection of this process, on every
// platform: the same user is recognised, and a listed name that is no user
// costs nothing but a log line.
TEST(PeerUserCheckTest, ThisProcessesOwnConnectionIsServedEverything) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the client then reads from the acceptor.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  // The system completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards.
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  const auto check = PeerUserCheck::create({"no-such-user-zarvo-test"});
  const PeerVerdict verdict = check->check(accepted.remote_endpoint(), accepted.local_endpoint());
  EXPECT_EQ(verdict.access, PeerAccess::everything) << verdict.owner;
#ifdef _WIN32
  // The refusal expected below cannot happen under Wine, where the check serves everything, so the
  // test ends here after its first half.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not tell a connection's process: every connection is served";
  }
#endif
  // A port that no client holds: no owner, so nothing is served.
  const tcp::endpoint nobody_there(
      asio::ip::address_v4::loopback(),
      static_cast<unsigned short>(accepted.remote_endpoint().port() ^ 1));
  EXPECT_EQ(check->check(nobody_there, accepted.local_endpoint()).access, PeerAccess::nothing);
}

}  // namespace
}  // namespace zarvo
