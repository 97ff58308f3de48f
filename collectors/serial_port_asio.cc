// The serial port on Boost.Asio, which opens any terminal device, pseudo-terminals included,
// and COM ports on Windows. What differs between the systems is in serial_port_native.h.
//
// Each wait is an asynchronous operation on an io_context of the port's own, run for at most
// the wait and cancelled when it runs out: Asio then does the non-blocking I/O, the retries
// after EINTR and the partial writes, and the time-out needs no second mechanism.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collectors/serial_line_reader.h"
#include "collectors/serial_port.h"
#include "collectors/serial_port_native.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "settings/settings_defaults.h"

namespace zarvo {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using std::chrono::milliseconds;

constexpr int64_t kFastestBaud = FASTEST_SERIAL_BAUD;
static_assert(kFastestBaud == std::numeric_limits<unsigned int>::max());
constexpr double kLongestTimeoutSeconds = LONGEST_SERIAL_TIMEOUT_SECONDS;

std::string describe(const error_code& failure) {
  // A pseudo-terminal whose other end has closed reads as end of file.
  return failure == asio::error::eof ? "the device hung up" : system_failure_text(failure);
}

struct Outcome {
  error_code failure;
  size_t transferred = 0;
};

class AsioPort final : public SerialPort, private SerialByteSource {
 public:
  void open(const std::string& name, int64_t baud, double timeout_seconds) override;
  void write(std::string_view bytes) override;
  std::string read_line() override;
  void close() override;

 private:
  std::optional<char> read_byte(milliseconds wait) override;
  template <typename Start>
  Outcome run_for(milliseconds wait, Start start);
  void require_open() const;

  asio::io_context m_io{1};
  asio::serial_port m_port{m_io};
  std::string m_name;
  std::chrono::nanoseconds m_timeout{};
};

void AsioPort::open(const std::string& name, int64_t baud, double timeout_seconds) {
  const std::string cannot_open = "could not open port " + name + ": ";
  if (m_port.is_open()) {
    throw SerialPortError(cannot_open + "port " + m_name + " is still open");
  }
  if (name.find('\0') != std::string::npos) {
    // Shown escaped: the description would end at a raw NUL.
    throw SerialPortError("could not open port " + escape_control_characters(name) +
                          ": the name holds a NUL character");
  }
  if (baud <= 0 || baud > kFastestBaud) {
    throw SerialPortError(cannot_open + "the line speed " + std::to_string(baud) +
                          " is not between 1 and " + std::to_string(kFastestBaud));
  }
  if (!(timeout_seconds >= 0.0 && timeout_seconds <= kLongestTimeoutSeconds)) {
    throw SerialPortError(cannot_open + "the read time-out " + format_real(timeout_seconds) +
                          " s is not between 0 and " + format_real(kLongestTimeoutSeconds) + " s");
  }

  error_code failure;
  m_port.open(name, failure);
  if (failure) {
    throw SerialPortError(cannot_open + describe(failure));
  }
  keep_from_child_processes(m_port.native_handle());
  const auto set = [&](const auto& option, const std::string& setting) {
    m_port.set_option(option, failure);
    if (failure) {
      const std::string cause = is_unsupported_setting(failure)
                                    ? "the system does not offer that setting"
                                    : describe(failure);
      error_code ignored;
      m_port.close(ignored);
      throw SerialPortError("could not set port " + name + " to " + setting + ": " + cause);
    }
  };
  using Base = asio::serial_port_base;
  set(Base::baud_rate(static_cast<unsigned int>(baud)), std::to_string(baud) + " bits per second");
  set(Base::character_size(8), "8 data bits");
  set(Base::parity(Base::parity::none), "no parity");
  set(Base::stop_bits(Base::stop_bits::one), "1 stop bit");
  // Turns off XON/XOFF and RTS/CTS, and on Windows DSR/DTR handshaking too; POSIX terminals
  // have none.
  set(Base::flow_control(Base::flow_control::none), "no flow control");

  m_name = name;
  m_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(timeout_seconds));
}

void AsioPort::write(std::string_view bytes) {
  require_open();
  if (bytes.empty()) {
    return;
  }
  // At least 1 ms, so that a zero time-out still gives the bytes a chance.
  const milliseconds wait = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(m_timeout));
  const Outcome outcome = run_for(wait, [&](auto handler) {
    asio::async_write(m_port, asio::buffer(bytes.data(), bytes.size()), std::move(handler));
  });
  if (outcome.failure == asio::error::operation_aborted) {
    discard_unsent_bytes(m_port.native_handle());
    throw SerialPortError("could not write to port " + m_name + ": timed out after " +
                          std::to_string(outcome.transferred) + " of " +
                          std::to_string(bytes.size()) + " bytes");
  }
  if (outcome.failure) {
    throw SerialPortError("could not write to port " + m_name + ": " + describe(outcome.failure));
  }
}

std::string AsioPort::read_line() {
  require_open();
  try {
    return read_serial_line(*this, m_timeout);
  } catch (const SerialLineTooLong& failure) {
    throw SerialPortError("could not read from port " + m_name + ": " + failure.what());
  }
}

// One byte at a time, so that the read never takes a byte beyond the line.
std::optional<char> AsioPort::read_byte(milliseconds wait) {
  char byte = 0;
  const Outcome outcome = run_for(wait, [&](auto handler) {
    m_port.async_read_some(asio::buffer(&byte, 1), std::move(handler));
  });
  if (outcome.failure == asio::error::operation_aborted) {
    return std::nullopt;
  }
  if (outcome.failure) {
    throw SerialPortError("could not read from port " + m_name + ": " + describe(outcome.failure));
  }
  if (outcome.transferred == 0) {
    return std::nullopt;
  }
  return byte;
}

void AsioPort::close() {
  if (!m_port.is_open()) {
    return;
  }
  // Asio counts the port as closed even when the system reports a failure.
  error_code failure;
  m_port.close(failure);
  if (failure) {
    throw SerialPortError("could not close port " + m_name + ": " + describe(failure));
  }
}

// Runs the operation that `start` begins for at most `wait`. When the wait runs out the
// operation is cancelled and its handler still run, so that nothing refers to the caller's
// buffer afterwards; the handler then sees operation_aborted unless the operation finished in
// the meantime, in which case its result counts.
template <typename Start>
Outcome AsioPort::run_for(milliseconds wait, Start start) {
  Outcome outcome;
  bool done = false;
  start([&](const error_code& failure, size_t transferred) {
    outcome = {failure, transferred};
    done = true;
  });
  m_io.restart();
  m_io.run_for(wait);
  if (!done) {
    error_code ignored;
    m_port.cancel(ignored);
    m_io.run();
  }
  return outcome;
}

void AsioPort::require_open() const {
  if (!m_port.is_open()) {
    throw SerialPortError("the serial port is not open");
  }
}

}  // namespace

std::unique_ptr<SerialPort> make_serial_port() { return std::make_unique<AsioPort>(); }

}  // namespace zarvo
