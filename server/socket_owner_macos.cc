// macOS: the owner from the system's list of TCP sockets (tcp_pcb_list.h),
// which any user may read. There is no query for one socket, so the whole
// list is read: a few hundred kilobytes on a busy machine.
#include <sys/sysctl.h>

#include <cerrno>
#include <string>

#include "server/socket_owner.h"
#include "server/tcp_pcb_list.h"

namespace zarvo {

std::optional<uid_t> find_socket_owner(const TcpSocketEnds& socket) {
  constexpr const char* kName = "net.inet.tcp.pcblist_n";
  // Sockets come and go between the size query and the read: retry a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t size = 0;
    if (sysctlbyname(kName, nullptr, &size, nullptr, 0) != 0) {
      return std::nullopt;
    }
    std::string list(size + size / 4 + 4096, '\0');
    size = list.size();
    if (sysctlbyname(kName, list.data(), &size, nullptr, 0) == 0) {
      list.resize(size);
      return pcb_list::owner_from_pcb_list(list, socket);
    }
    if (errno != ENOMEM) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zarvo
