// One sample of an instrument on a serial line as a reading.
//
// Each call opens the port, writes the configured command, reads one line of
// comma-separated fields and closes the port again. The reading holds "raw"
// (the trimmed line, when not empty), then one key per field in line order:
// "chN" with the field as a real when it is in the real-number text form,
// else "chN_raw" with the trimmed field text. A failure at the port gives the
// single key "serial_error" with its description instead; a failure to close
// after a line was read adds "serial_error" behind the line's keys.
#pragma once

#include "collectors/reading.h"

namespace zarvo {

class SerialPort;
struct AgentSettings;

// The settings in force on every call: serial_port, serial_baud,
// serial_timeout and serial_read_cmd (empty: nothing sent). Throws
// std::runtime_error, before the port is touched, only when the settings
// refused serial_baud or serial_timeout; a refused serial_port or
// serial_read_cmd gives "serial_error". Logs nothing.
Reading collect_serial(const AgentSettings& settings, SerialPort& port);

// collect_serial on a fresh port from make_serial_port.
Reading collect_serial(const AgentSettings& settings);

}  // namespace zarvo
