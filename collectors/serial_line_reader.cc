#include "collectors/serial_line_reader.h"

namespace zarvo {

SerialLineTooLong::SerialLineTooLong()
    : std::runtime_error("the line is longer than " + std::to_string(kMaxSerialLineBytes) +
                         " bytes") {}

std::string read_serial_line(SerialByteSource& source, std::chrono::nanoseconds timeout) {
  const SerialByteSource::Clock::time_point deadline = source.now() + timeout;
  std::string line;
  bool too_long = false;  // then the bytes up to the line feed are dropped
  for (;;) {
    const auto remaining = deadline - source.now();
    if (remaining <= std::chrono::nanoseconds::zero()) {
      break;
    }
    // Rounded up, so that a last fraction of a millisecond is still a real wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    const std::optional<char> byte = source.read_byte(wait);
    if (!byte) {
      continue;  // the deadline decides whether to wait again
    }
    if (*byte == '\n') {
      line.push_back(*byte);
      break;
    }
    if (line.size() == kMaxSerialLineBytes) {
      too_long = true;
    } else {
      line.push_back(*byte);
    }
  }
  if (too_long) {
    throw SerialLineTooLong();
  }
  return line;
}

}  // namespace zarvo
