#include "collectors/serial_line_reader.h"

namespace zarvo {

std::string read_serial_line(SerialByteSource& source, std::chrono::nanoseconds timeout) {
  const SerialByteSource::Clock::time_point deadline = source.now() + timeout;
  std::string line;
  for (;;) {
    const auto remaining = deadline - source.now();
    if (remaining <= std::chrono::nanoseconds::zero()) {
      return line;
    }
    // Rounded up, so that a last fraction of a millisecond is still a real wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    const std::optional<char> byte = source.read_byte(wait);
    if (!byte) {
      continue;  // the deadline decides whether to wait again
    }
    line.push_back(*byte);
    if (*byte == '\n') {
      return line;
    }
  }
}

}  // namespace zarvo
