#include "server/connection_owner_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <vector>

namespace zarvo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A real connection of this process: the table names the client's end by
// its own ends, not the server's, and the process holding it is this one
// (Wine lists the row with process 0).
TEST(ConnectionOwnerTest, TheClientsEndIsFoundByItsEndsAndItsProcessIsThisOne) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  const tcp::endpoint client_end = accepted.remote_endpoint();
  const tcp::endpoint server_end = accepted.local_endpoint();

  const std::optional<unsigned long> pid = connection_process(client_end, server_end);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(*pid, under_wine() ? 0ul : GetCurrentProcessId());
  const tcp::endpoint no_client(client_end.address(),
                                static_cast<unsigned short>(client_end.port() ^ 1));
  EXPECT_EQ(connection_process(no_client, server_end), std::nullopt);
  const tcp::endpoint other_server(server_end.address(),
                                   static_cast<unsigned short>(server_end.port() ^ 1));
  EXPECT_EQ(connection_process(client_end, other_server), std::nullopt);
}

// An IPv6 client of the IPv4 server, as Java's connects by default: the
// server sees IPv4 ends; the client's row is found all the same.
TEST(ConnectionOwnerTest, AnIpv6ClientAtAV4MappedAddressIsFound) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io, tcp::v6());
  client.set_option(asio::ip::v6_only(false));
  client.connect({asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::loopback()),
                  acceptor.local_endpoint().port()});
  tcp::socket accepted = acceptor.accept();
  ASSERT_TRUE(accepted.remote_endpoint().address().is_v4());

  const std::optional<unsigned long> pid =
      connection_process(accepted.remote_endpoint(), accepted.local_endpoint());
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(*pid, under_wine() ? 0ul : GetCurrentProcessId());
}

// This process's account, found from its id, is the account the system
// names for this process's user.
TEST(ConnectionOwnerTest, AProcessesAccountIsItsUsersAccount) {
  std::vector<wchar_t> name(256);
  DWORD size = static_cast<DWORD>(name.size());
  ASSERT_TRUE(GetUserNameW(name.data(), &size));
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, name.data(), nullptr, &sid_size, nullptr, &domain_size, &use);
  std::vector<unsigned char> sid(sid_size);
  std::vector<wchar_t> domain(domain_size + 1);
  ASSERT_TRUE(LookupAccountNameW(nullptr, name.data(), sid.data(), &sid_size, domain.data(),
                                 &domain_size, &use));

  const std::optional<AccountSid> mine = process_account(GetCurrentProcessId());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(*mine, AccountSid(reinterpret_cast<const char*>(sid.data()), GetLengthSid(sid.data())))
      << account_text(*mine);
  EXPECT_EQ(own_account(), mine);
  EXPECT_TRUE(account_text(*mine).starts_with("S-1-")) << account_text(*mine);
  EXPECT_EQ(account_named("no-such-account-zarvo-test"), std::nullopt);
}

}  // namespace
}  // namespace zarvo
