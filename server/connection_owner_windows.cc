/*
 * Answers two questions that together tell who is at the other end of a loopback connection. The
 * first goes from the two endpoints through the system's TCP tables to a process id, the second
 * from a process id through its token to an account's SID. SIDs are handed out as byte strings, so
 * the account of a process can be compared directly with one looked up by name. Failures come back
 * as nullopt, without a reason. Nothing is kept between calls, so each answer reflects the system
 * at that moment.
 */
#include "server/connection_owner_windows.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <cstring>
#include <vector>

#include "common/windows_text.h"

namespace zarvo {

namespace {

// Copies the SID out of the buffer it lies in. The length is given explicitly because a SID
// contains zero bytes. `sid` must be valid, since GetLengthSid does not check it.
AccountSid sid_bytes(PSID sid) {
  return AccountSid(static_cast<const char*>(sid), GetLengthSid(sid));
}

// Closes the handle at the end of the scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    // Null is what OpenProcess returns on failure, and there is then nothing to close.
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
    }
  }
  // A copy would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

std::optional<AccountSid> token_user(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return std::nullopt;
  }
  const Handle token(raw_token);
  DWORD size = 0;
  // Called without a buffer, this is expected to fail; it is made only for the size, so its result
  // is ignored and the size checked instead.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  // The SID that this structure points to lies in `buffer` as well, so it has to be copied before
  // the function returns.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (!IsValidSid(user->User.Sid)) {
    return std::nullopt;
  }
  return sid_bytes(user->User.Sid);
}

}  // namespace

std::optional<AccountSid> process_account(unsigned long pid) {
  // This limited right is enough to open the process's token for a query.
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.get() == nullptr) {
    return std::nullopt;
  }
  return token_user(process.get());
}

// GetCurrentProcess gives a pseudo handle that needs no closing, so it is not put in a Handle.
std::optional<AccountSid> own_account() { return token_user(GetCurrentProcess()); }

std::optional<AccountSid> account_named(const std::string& name) {
  const std::wstring wide = to_wide(name);
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  // The first call only asks for the sizes; a SID size still at zero means the name was not
  // resolved.
  LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> sid(sid_size);
  // The domain is fetched because the lookup delivers it along with the SID; it is not used. The
  // extra element keeps the buffer from being empty.
  std::vector<wchar_t> domain(domain_size + 1);
  if (!LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sid_size, domain.data(), &domain_size,
                          &use)) {
    return std::nullopt;
  }
  return sid_bytes(sid.data());
}

std::string account_text(const AccountSid& sid) {
  LPWSTR text = nullptr;
  // The cast only drops const to fit the parameter type; the SID is read, not changed.
  if (!ConvertSidToStringSidW(const_cast<char*>(sid.data()), &text)) {
    return "an account";
  }
  std::string result = to_utf8(text);
  // The system allocated the text, and LocalFree is the matching release, due once the UTF-8 copy
  // exists.
  LocalFree(text);
  return result;
}

namespace {

// A row of the connection table in a state the client may still be using.
bool state_counts(DWORD state) {
  // In the two FIN_WAIT states the client has closed its sending side but can still receive the
  // answer.
  return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_FIN_WAIT1 ||
         state == MIB_TCP_STATE_FIN_WAIT2;
}

// The table's ports are in network byte order, in the low 16 bits.
bool same_port(DWORD table_port, unsigned short port) {
  // The cast drops the high 16 bits before the swap. On a little-endian machine port 8080 (1f90)
  // is stored as 901f.
  return ntohs(static_cast<u_short>(table_port)) == port;
}

// The whole connection table of `family`, with the processes.
std::vector<unsigned char> connection_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  // The first pass has no buffer and normally just learns the size, which leaves up to three tries
  // at fetching the table.
  for (int attempt = 0; attempt < 4; ++attempt) {  // the table may grow between the calls
    const DWORD status = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (status == NO_ERROR) {
      return table;
    }
    if (status != ERROR_INSUFFICIENT_BUFFER) {
      return {};
    }
    table.resize(size);
  }
  return {};
}

// The process of the row of the IPv4 table with exactly these ends;
// `listed` tells whether there is such a row.
std::optional<unsigned long> in_v4_table(const boost::asio::ip::tcp::endpoint& client,
                                         const boost::asio::ip::tcp::endpoint& server,
                                         bool& listed) {
  listed = false;
  const std::vector<unsigned char> bytes = connection_table(AF_INET);
  if (bytes.empty()) {
    return std::nullopt;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  // Both these bytes and the table's addresses are in network order, so they can be compared
  // without conversion.
  const auto client_address = client.address().to_v4().to_bytes();
  const auto server_address = server.address().to_v4().to_bytes();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The client's end is the local one in the row wanted. The server's own row for the same
    // connection has the ends the other way round and does not match.
    if (std::memcmp(&row.dwLocalAddr, client_address.data(), 4) == 0 &&
        same_port(row.dwLocalPort, client.port()) &&
        std::memcmp(&row.dwRemoteAddr, server_address.data(), 4) == 0 &&
        same_port(row.dwRemotePort, server.port())) {
      // Set before the state is judged: a matching row in another state gives nullopt with
      // `listed` true, which tells the caller not to look further.
      listed = true;
      return state_counts(row.dwState) ? std::optional<unsigned long>(row.dwOwningPid)
                                       : std::nullopt;
    }
  }
  return std::nullopt;
}

// As in_v4_table, in the IPv6 table.
std::optional<unsigned long> in_v6_table(const boost::asio::ip::tcp::endpoint& client,
                                         const boost::asio::ip::tcp::endpoint& server,
                                         bool& listed) {
  listed = false;
  const std::vector<unsigned char> bytes = connection_table(AF_INET6);
  if (bytes.empty()) {
    return std::nullopt;
  }
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  // Both ends must already be IPv6 here; connection_process maps IPv4 ends before calling.
  const auto client_address = client.address().to_v6().to_bytes();
  const auto server_address = server.address().to_v6().to_bytes();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (std::memcmp(row.ucLocalAddr, client_address.data(), 16) == 0 &&
        same_port(row.dwLocalPort, client.port()) &&
        std::memcmp(row.ucRemoteAddr, server_address.data(), 16) == 0 &&
        same_port(row.dwRemotePort, server.port())) {
      listed = true;
      return state_counts(row.dwState) ? std::optional<unsigned long>(row.dwOwningPid)
                                       : std::nullopt;
    }
  }
  return std::nullopt;
}

boost::asio::ip::tcp::endpoint v4_mapped(const boost::asio::ip::tcp::endpoint& end) {
  return {boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, end.address().to_v4()),
          end.port()};
}

}  // namespace

// An IPv6 client (Java's, say) may reach the IPv4 server at ::ffff:127.0.0.1:
// its end is then a row of the IPv6 table, with both ends v4-mapped.
std::optional<unsigned long> connection_process(const boost::asio::ip::tcp::endpoint& client,
                                                const boost::asio::ip::tcp::endpoint& server) {
  bool listed = false;
  // An IPv6 client can only be in the IPv6 table, so there is no second lookup and `listed` is not
  // needed.
  if (!client.address().is_v4()) {
    return in_v6_table(client, server, listed);
  }
  const std::optional<unsigned long> process = in_v4_table(client, server, listed);
  // The IPv6 table is consulted only when the IPv4 one has no such row. A row found there in a
  // state that does not count is final, and its nullopt is returned.
  return listed ? process : in_v6_table(v4_mapped(client), v4_mapped(server), listed);
}

}  // namespace zarvo
