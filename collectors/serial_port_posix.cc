// The serial port's POSIX parts: the port is a file descriptor of a terminal device.
#include <termios.h>

#include <boost/asio/error.hpp>

#include "collectors/serial_port_native.h"
#include "common/close_on_exec.h"

namespace zarvo {

void keep_from_child_processes(NativePort port) { set_close_on_exec(port); }

void discard_unsent_bytes(NativePort port) { ::tcflush(port, TCOFLUSH); }

bool is_unsupported_setting(const boost::system::error_code& failure) {
  // Asio refuses a speed without a matching constant of the system as an invalid argument.
  return failure == boost::asio::error::invalid_argument;
}

std::string system_failure_text(const boost::system::error_code& failure) {
  return failure.message();
}

}  // namespace zarvo
