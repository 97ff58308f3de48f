// Reading one line byte by byte within a time limit. Kept apart from the port
// that supplies the bytes, so that the timing rules can be exercised without a
// device.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace zarvo {

// Where the bytes of a line come from.
class SerialByteSource {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~SerialByteSource() = default;
  // Waits at most `wait`, which is never below 1 ms, for one byte; nullopt
  // when the wait ran out. Failures are thrown.
  virtual std::optional<char> read_byte(std::chrono::milliseconds wait) = 0;
  virtual Clock::time_point now() const { return Clock::now(); }
};

// The most bytes a line may hold before its line feed.
inline constexpr size_t kMaxSerialLineBytes = 64 * 1024;

// A line longer than kMaxSerialLineBytes.
class SerialLineTooLong : public std::runtime_error {
 public:
  SerialLineTooLong();
};

// Takes bytes from `source` up to and including the first line feed, and no
// byte beyond it. When `timeout`, counted from this call, passes first, returns
// the bytes taken until then (possibly none).
// A line longer than kMaxSerialLineBytes is not kept: the rest of it is taken
// and dropped up to its line feed (or until the time-out), so that the next
// read starts at the next line, and SerialLineTooLong is thrown.
std::string read_serial_line(SerialByteSource& source, std::chrono::nanoseconds timeout);

}  // namespace zarvo
