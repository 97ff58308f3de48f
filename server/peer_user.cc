/*
 * Decides whether a peer's access level covers one request, and words the log line for the peers
 * that are refused. The two parts share no state: peer_may_ask() is a pure function, while
 * RefusalLog remembers when it last gave a line and how many refusals it has counted since.
 */
#include "server/peer_user.h"

#include <fmt/format.h>

#include "http/http_message.h"

namespace zarvo {

bool peer_may_ask(PeerAccess access, const HttpRequest& request) {
  switch (access) {
    case PeerAccess::everything:
      return true;
    case PeerAccess::metrics_only:
      // Exact, case-sensitive comparison: "/metrics?x=1" or the method "get" is refused.
      return request.target == "/metrics" && (request.method == "GET" || request.method == "HEAD");
    case PeerAccess::nothing:
      return false;
  }
  // Reached only by a value outside the enumeration, which is refused too.
  return false;
}

std::optional<std::string> RefusalLog::refused(const PeerVerdict& verdict,
                                               const std::string& client, Clock::time_point now) {
  if (m_last_line && now - *m_last_line < kQuietTime) {
    ++m_unlogged;
    return std::nullopt;
  }
  std::string line;
  switch (verdict.access) {
    case PeerAccess::metrics_only:
      line = fmt::format(
          "Dashboard request from {} refused: {} is one of metrics_users, which may read "
          "/metrics alone",
          client, verdict.owner);
      break;
    case PeerAccess::nothing:
      line = verdict.owner.empty()
                 ? fmt::format(
                       "Dashboard request from {} refused: the user behind the connection "
                       "could not be found",
                       client)
                 : fmt::format(
                       "Dashboard request from {} refused: {} is not the user this program "
                       "runs as",
                       client, verdict.owner);
      break;
    case PeerAccess::everything:
      line = fmt::format("Dashboard request from {} refused", client);
      break;
  }
  if (m_unlogged > 0) {
    line += fmt::format(" ({} more refused since the last such line)", m_unlogged);
  }
  // Set only when a line is given, so refusals that are merely counted do not prolong the quiet
  // time.
  m_last_line = now;
  m_unlogged = 0;
  return line;
}

}  // namespace zarvo
