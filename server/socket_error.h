// The exception of a socket that cannot be set up.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <system_error>

namespace zarvo {

// A std::system_error whose text is "what: cause", with the cause in the
// system's own words (describe_socket_error).
class SocketError : public std::system_error {
 public:
  SocketError(const boost::system::error_code& ec, const std::string& what);
  const char* what() const noexcept override;

 private:
  std::string m_text;
};

}  // namespace zarvo
