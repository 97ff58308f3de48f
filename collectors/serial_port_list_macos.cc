// The serial ports of a Mac: its call-out devices in /dev (serial_port_list.h).
#include <system_error>

#include "collectors/serial_port_list.h"

namespace zarvo {

std::vector<SerialPortEntry> list_serial_ports() { return list_call_out_devices("/dev"); }

bool serial_port_exists(const std::string& name) {
  std::error_code error;
  return !name.empty() && std::filesystem::exists(std::filesystem::path(name), error);
}

}  // namespace zarvo
