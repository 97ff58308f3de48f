// Who may use the dashboard: the server answers only connections whose other
// end belongs to the program's own user (or, on Linux and macOS, root); the
// users named in the metrics_users setting, such as a metrics scraper running
// under an account of its own, get /metrics alone; anyone else, and a
// connection whose owner cannot be found, gets 403.
//
// Finding the owner is per platform, one file each, chosen by CMake:
// peer_user_posix.cc (the kernel's socket tables, socket_owner.h),
// peer_user_windows.cc (the owning process's token). The rules and the
// refusal log are alike everywhere (peer_user.cc).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

struct HttpRequest;

// How much of the dashboard a connection's peer may use.
enum class PeerAccess { everything, metrics_only, nothing };

// What is known of a connection's peer.
struct PeerVerdict {
  PeerAccess access = PeerAccess::nothing;
  // The owner as the log names it ("uid 65534", on Windows the account's
  // SID); empty when the owner could not be found.
  std::string owner;
};

// The rule, the same on every platform: the program's own user and the
// administrator account (where there is one that may act as anyone) get
// everything, a metrics user /metrics alone, anyone else and an owner that
// could not be found nothing.
template <typename User>
PeerAccess peer_access(const std::optional<User>& owner, const User& own,
                       const std::optional<User>& administrator,
                       const std::vector<User>& metrics_users) {
  if (!owner) {
    return PeerAccess::nothing;
  }
  if (*owner == own || (administrator && *owner == *administrator)) {
    return PeerAccess::everything;
  }
  for (const User& listed : metrics_users) {
    if (*owner == listed) {
      return PeerAccess::metrics_only;
    }
  }
  return PeerAccess::nothing;
}

// Whether a peer with `access` has `request` answered: a metrics user only
// GET or HEAD of /metrics.
bool peer_may_ask(PeerAccess access, const HttpRequest& request);

// Finds the owner of the other end of an accepted loopback connection.
class PeerUserCheck {
 public:
  // Resolves the names of `metrics_users` to this system's users; a name
  // that is no user is left out and reported in a WARNING log line.
  static std::unique_ptr<PeerUserCheck> create(const std::vector<std::string>& metrics_users);
  virtual ~PeerUserCheck() = default;

  // The verdict on the connection from `client` to `server` (the accepted
  // socket's remote and local ends). Asks the system and waits for its
  // answer, which on loopback takes microseconds; a system that does not
  // answer within a short time limit counts as "owner not found". Safe to
  // call from any thread.
  virtual PeerVerdict check(const boost::asio::ip::tcp::endpoint& client,
                            const boost::asio::ip::tcp::endpoint& server) const = 0;
};

// The WARNING line for refused requests, at most one a minute so that a
// stranger's requests cannot fill the log: the first refusal is logged, the
// ones within the following minute are counted and the count is given in the
// next line. One thread uses it.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kQuietTime{1};

  // The line to log for a refusal of `verdict`'s peer at `client`
  // ("address:port") at `now`, or nullopt within the quiet time.
  std::optional<std::string> refused(const PeerVerdict& verdict, const std::string& client,
                                     Clock::time_point now);

 private:
  std::optional<Clock::time_point> m_last_line;
  int m_unlogged = 0;
};

}  // namespace zarvo
