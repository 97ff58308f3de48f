// The serial-port seam of the serial line collector: open a named port, write
// bytes, read one line, close. The program uses Boost.Asio behind it; tests
// put a fake in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarvo {

// A failure at the port; what() names the port and the cause, for instance
// "could not open port /dev/ttyUSB0: Permission denied".
class SerialPortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One port, opened and closed by its user. Every operation reports a failure
// by throwing SerialPortError.
class SerialPort {
 public:
  virtual ~SerialPort();

  // Opens `name` at `baud` bits per second with 8 data bits, no parity, 1 stop
  // bit and no flow control of any kind. `timeout_seconds` bounds each
  // read_line and write; a value the port cannot honour is refused here.
  virtual void open(const std::string& name, int64_t baud, double timeout_seconds) = 0;
  // Returns once every byte has been handed to the port.
  virtual void write(std::string_view bytes) = 0;
  // The bytes up to and including the first line feed, never more; when no
  // line feed has come once the time-out, counted from the call, has passed,
  // the bytes received until then (possibly none). A line longer than
  // kMaxSerialLineBytes (serial_line_reader.h) is a failure; the rest of it,
  // up to its line feed, is dropped with it.
  virtual std::string read_line() = 0;
  // Releases the port. Called once after a successful open, whatever happened
  // in between; the port counts as released even when this throws.
  virtual void close() = 0;
};

// A closed port served by Boost.Asio.
std::unique_ptr<SerialPort> make_serial_port();

}  // namespace zarvo
