// The serial port's Windows parts: the port is a handle of a COM device.
//
// Asio itself sets everything else that the line needs: it opens "COM3" as
// "\\.\COM3" (the only form that reaches COM10 and above), and its option
// "no flow control" also turns off DSR/DTR handshaking, which the device
// control block of Windows has on top of RTS/CTS and XON/XOFF.
#include <windows.h>

#include <boost/asio/error.hpp>

#include "collectors/serial_port_native.h"
#include "common/windows_text.h"

namespace zarvo {

void keep_from_child_processes(NativePort port) {
  SetHandleInformation(port, HANDLE_FLAG_INHERIT, 0);
}

void discard_unsent_bytes(NativePort port) { PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR); }

bool is_unsupported_setting(const boost::system::error_code& failure) {
  // SetCommState's answer to a line speed that the driver does not offer.
  return failure.category() == boost::asio::error::get_system_category() &&
         failure.value() == ERROR_INVALID_PARAMETER;
}

std::string system_failure_text(const boost::system::error_code& failure) {
  if (failure.category() == boost::asio::error::get_system_category()) {
    return windows_error_text(static_cast<uint32_t>(failure.value()));
  }
  return failure.message();
}

}  // namespace zarvo
