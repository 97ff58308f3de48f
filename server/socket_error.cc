/*
 * Composes the exception's whole text once, at construction, so that what() only hands out a
 * pointer, valid while the exception lives.
 */
#include "server/socket_error.h"

#include "server/socket_platform.h"

namespace zarvo {

SocketError::SocketError(const boost::system::error_code& ec, const std::string& what)
    : std::system_error(std::error_code(ec.value(), std::system_category()), what),
      m_text(what + ": " + describe_socket_error(ec)) {}

const char* SocketError::what() const noexcept { return m_text.c_str(); }

}  // namespace zarvo
