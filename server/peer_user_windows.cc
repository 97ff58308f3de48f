// The owner of a connection's other end on Windows: the account of the
// process that holds the client's end (connection_owner_windows.h), compared
// with ours. A process that cannot be opened, or whose token cannot be read,
// counts as an owner not found.
//
// Wine cannot take part: it lists connections without their processes
// (every row shows process 0) and leaves half-closed ones out. Under Wine
// every connection is served, with a WARNING at start that nobody is
// checked, so that the Windows build can be run and tested there; on
// Windows a row without a process that can be opened is refused.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "server/connection_owner_windows.h"
#include "server/peer_user.h"

namespace zarvo {

namespace {

// Wine's ntdll exports its version; Windows' never does.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsPeerUserCheck final : public PeerUserCheck {
 public:
  explicit WindowsPeerUserCheck(const std::vector<std::string>& metrics_users)
      : m_own(own_account()), m_under_wine(running_under_wine()) {
    if (m_under_wine) {
      logger().warn(
          "Wine does not tell which process holds a connection: the dashboard cannot check "
          "who connects and serves every local connection");
    }
    for (const std::string& name : metrics_users) {
      if (std::optional<AccountSid> sid = account_named(name)) {
        m_metrics_users.push_back(*sid);
      } else {
        logger().warn("metrics_users names '{}', which is no account of this system: left out",
                      name);
      }
    }
  }

  PeerVerdict check(const boost::asio::ip::tcp::endpoint& client,
                    const boost::asio::ip::tcp::endpoint& server) const override {
    if (m_under_wine) {
      return {.access = PeerAccess::everything, .owner = ""};
    }
    if (!m_own || client.protocol() != server.protocol()) {
      return {};  // without our own account nobody can be recognised
    }
    const std::optional<unsigned long> pid = connection_process(client, server);
    const std::optional<AccountSid> owner = pid ? process_account(*pid) : std::nullopt;
    // Windows has no account that may act as anyone here: an administrator
    // runs the dashboard as the user it belongs to.
    const PeerAccess access = peer_access<AccountSid>(owner, *m_own, std::nullopt, m_metrics_users);
    return {.access = access,
            .owner = owner && access != PeerAccess::everything ? account_text(*owner) : ""};
  }

 private:
  const std::optional<AccountSid> m_own;
  const bool m_under_wine;
  std::vector<AccountSid> m_metrics_users;
};

}  // namespace

std::unique_ptr<PeerUserCheck> PeerUserCheck::create(
    const std::vector<std::string>& metrics_users) {
  return std::make_unique<WindowsPeerUserCheck>(metrics_users);
}

}  // namespace zarvo
