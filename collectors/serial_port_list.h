// The serial ports this computer has, for the page's port picker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace zarvo {

struct SerialPortEntry {
  std::string path;         // what the serial_port setting would name
  std::string device;       // the device it is (the same as path when it is one)
  std::string description;  // what the system says of it; may be empty
  bool present = true;

  bool operator==(const SerialPortEntry&) const = default;
};

// Where the Linux list looks; a test points them at a fake folder.
struct SerialPortFolders {
  std::filesystem::path dev = "/dev";
  std::filesystem::path by_id = "/dev/serial/by-id";
  std::filesystem::path sys_tty = "/sys/class/tty";
};

// Linux: every link of `by_id` with the device it points at, then the
// ttyUSB*, ttyACM* and ttyS* devices of `dev` that no link names, each kind
// in the order of its number. A ttyS device counts only with a UART behind
// it: its `sys_tty`/ttySN/type is a number other than 0 (the kernel keeps
// placeholder ttyS ports of type 0). The description is the USB device's
// manufacturer and product when sysfs has them, else its driver's name, else
// a link's own name. Folders that cannot be read give no entries.
std::vector<SerialPortEntry> list_serial_ports(const SerialPortFolders& folders);

// macOS: the call-out devices of `dev` (cu.*, which open without waiting for
// the line's carrier as their tty.* twins would), in the order of their
// names, each described by its name without "cu." ("usbserial-1420"). A
// folder that cannot be read gives no entries. Plain file calls, so built
// and tested everywhere.
std::vector<SerialPortEntry> list_call_out_devices(const std::filesystem::path& dev);

// The running platform's ports: the Linux folders above, on macOS the
// call-out devices of /dev, or on Windows the COM ports of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (the device named by the value's name).
// Never throws: what cannot be read is left out.
std::vector<SerialPortEntry> list_serial_ports();

// Whether a port of that name exists now: a file at the path (Linux, macOS),
// a DOS device of that name (Windows: QueryDosDeviceW).
bool serial_port_exists(const std::string& name);

// The answer of GET /api/serial-ports:
//   {"ports": [{"path", "device", "description", "present"}...], "configured": C}
// `configured` (the serial_port setting as text) is in "ports" too: when no
// entry has it as path or device it is added last, present as
// `configured_exists` says.
JsonObject serial_ports_answer(std::vector<SerialPortEntry> ports, const std::string& configured,
                               bool configured_exists);

}  // namespace zarvo
