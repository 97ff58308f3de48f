// The owner of a connection's other end on Linux and macOS: the uid of the
// client's socket in the kernel's tables (socket_owner.h), compared with the
// program's own.
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/log.h"
#include "server/peer_user.h"
#include "server/socket_owner.h"

namespace zarvo {

namespace {

constexpr uid_t kRoot = 0;

std::optional<uid_t> user_id(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

// The client's socket: its own end is our remote, its peer our local end.
TcpSocketEnds client_socket(const boost::asio::ip::tcp::endpoint& client,
                            const boost::asio::ip::tcp::endpoint& server) {
  TcpSocketEnds socket;
  const auto put = [](const boost::asio::ip::address& address, std::array<uint8_t, 16>& bytes) {
    if (address.is_v4()) {
      const auto v4 = address.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
      bytes = address.to_v6().to_bytes();
    }
  };
  socket.family = client.address().is_v4() ? AF_INET : AF_INET6;
  put(client.address(), socket.local);
  socket.local_port = client.port();
  put(server.address(), socket.remote);
  socket.remote_port = server.port();
  return socket;
}

class PosixPeerUserCheck final : public PeerUserCheck {
 public:
  explicit PosixPeerUserCheck(const std::vector<std::string>& metrics_users) : m_own(geteuid()) {
    for (const std::string& name : metrics_users) {
      if (std::optional<uid_t> uid = user_id(name)) {
        m_metrics_users.push_back(*uid);
      } else {
        logger().warn("metrics_users names '{}', which is no user of this system: left out", name);
      }
    }
  }

  PeerVerdict check(const boost::asio::ip::tcp::endpoint& client,
                    const boost::asio::ip::tcp::endpoint& server) const override {
    if (client.protocol() != server.protocol()) {
      return {};
    }
    const std::optional<uid_t> owner = find_socket_owner(client_socket(client, server));
    // No user database look-up here (it may ask a directory server): the
    // log line names the uid.
    return {.access = peer_access<uid_t>(owner, m_own, kRoot, m_metrics_users),
            .owner = owner ? "uid " + std::to_string(*owner) : ""};
  }

 private:
  const uid_t m_own;
  std::vector<uid_t> m_metrics_users;
};

}  // namespace

std::unique_ptr<PeerUserCheck> PeerUserCheck::create(
    const std::vector<std::string>& metrics_users) {
  return std::make_unique<PosixPeerUserCheck>(metrics_users);
}

}  // namespace zarvo
