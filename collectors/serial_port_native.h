// What the Asio serial port leaves to the platform, given the port's native
// handle. serial_port_posix.cc and serial_port_windows.cc each define all of it.
#pragma once

#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace zarvo {

using NativePort = boost::asio::serial_port::native_handle_type;

// Programs that the agent starts (a browser, a file manager) must not hold the port.
void keep_from_child_processes(NativePort port);

// Drops the bytes still waiting to go out, which would otherwise hold up the
// close until the line has sent them all.
void discard_unsent_bytes(NativePort port);

// Whether a setting was refused because the system has no such setting (a
// line speed without a matching constant, for instance).
bool is_unsupported_setting(const boost::system::error_code& failure);

// The system's description of a failure, in UTF-8.
std::string system_failure_text(const boost::system::error_code& failure);

}  // namespace zarvo
