// Who holds the client's end of a loopback connection on Windows: its
// process, from the IP Helper's table of TCP connections, and the account
// of that process's token. Windows only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace zarvo {

// An account's SID as its bytes: two compare equal exactly when EqualSid
// says so.
using AccountSid = std::string;

// The process holding the client's end of the connection from `client` to
// `server`, in a state the client may still be using (established, or
// closing from its side); nullopt when the table lists no such row. An IPv4
// client end is also looked for in its v4-mapped form among the IPv6 rows.
std::optional<unsigned long> connection_process(const boost::asio::ip::tcp::endpoint& client,
                                                const boost::asio::ip::tcp::endpoint& server);

// The account of process `pid`'s token; nullopt when the process cannot be
// opened (PROCESS_QUERY_LIMITED_INFORMATION) or its token cannot be read.
std::optional<AccountSid> process_account(unsigned long pid);

// The account this process runs as.
std::optional<AccountSid> own_account();

// The account called `name` ("prometheus", "DOMAIN\\user"); nullopt when
// there is none.
std::optional<AccountSid> account_named(const std::string& name);

// The SID's text form ("S-1-5-21-..."), for log lines.
std::string account_text(const AccountSid& sid);

}  // namespace zarvo
