// The serial port on libserialport.
#include <libserialport.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "collectors/serial_line_reader.h"
#include "collectors/serial_port.h"
#include "common/number_text.h"

namespace zarvo {
namespace {

// libserialport takes every wait as an unsigned int of milliseconds.
constexpr double kLongestTimeoutSeconds = UINT_MAX / 1000.0;

// The cause of a failed libserialport call. Only SP_ERR_FAIL carries a
// message, taken from errno, so ask before anything else can change it.
std::string describe(sp_return result) {
  switch (result) {
    case SP_ERR_FAIL: {
      char* message = sp_last_error_message();
      std::string text = message != nullptr ? message : "system error";
      if (message != nullptr) {
        sp_free_error_message(message);
      }
      return text;
    }
    case SP_ERR_ARG:
      return "invalid argument";
    case SP_ERR_MEM:
      return "out of memory";
    case SP_ERR_SUPP:
      return "not supported by this port";
    default:
      return "error " + std::to_string(static_cast<int>(result));
  }
}

// Frees a port structure, closing the port first when it is open.
struct PortDeleter {
  bool is_open = false;
  void operator()(sp_port* port) const noexcept {
    if (is_open) {
      sp_close(port);
    }
    sp_free_port(port);
  }
};
using PortPtr = std::unique_ptr<sp_port, PortDeleter>;

// One byte at a time, so that the read never takes a byte beyond the line.
class PortBytes final : public SerialByteSource {
 public:
  PortBytes(sp_port* port, const std::string& name) : m_port(port), m_name(name) {}

  std::optional<char> read_byte(std::chrono::milliseconds wait) override {
    // A wait of 0 ms would mean "wait forever" to libserialport.
    const auto wait_ms = static_cast<unsigned int>(std::clamp<std::chrono::milliseconds::rep>(
        wait.count(), 1, static_cast<std::chrono::milliseconds::rep>(UINT_MAX)));
    char byte = 0;
    const sp_return result = sp_blocking_read(m_port, &byte, 1, wait_ms);
    if (result < 0) {
      const std::string cause = describe(result);
      throw SerialPortError("could not read from port " + m_name + ": " + cause);
    }
    if (result == 0) {
      return std::nullopt;
    }
    return byte;
  }

 private:
  sp_port* m_port;
  const std::string& m_name;
};

class LibserialportPort final : public SerialPort {
 public:
  void open(const std::string& name, int64_t baud, double timeout_seconds) override;
  void write(std::string_view bytes) override;
  std::string read_line() override;
  void close() override;

 private:
  void require_open() const;

  PortPtr m_port;
  std::string m_name;
  std::chrono::nanoseconds m_timeout{};
};

void LibserialportPort::open(const std::string& name, int64_t baud, double timeout_seconds) {
  if (m_port) {
    throw SerialPortError("could not open port " + name + ": port " + m_name + " is still open");
  }
  const std::string cannot_open = "could not open port " + name + ": ";
  if (name.find('\0') != std::string::npos) {
    throw SerialPortError(cannot_open + "the name holds a NUL character");
  }
  if (baud <= 0 || baud > INT_MAX) {
    throw SerialPortError(cannot_open + "the line speed " + std::to_string(baud) +
                          " is not between 1 and " + std::to_string(INT_MAX));
  }
  if (!(timeout_seconds >= 0.0 && timeout_seconds <= kLongestTimeoutSeconds)) {
    throw SerialPortError(cannot_open + "the read time-out " + format_real(timeout_seconds) +
                          " s is not between 0 and " + format_real(kLongestTimeoutSeconds) + " s");
  }

  sp_port* found = nullptr;
  if (const sp_return result = sp_get_port_by_name(name.c_str(), &found); result != SP_OK) {
    // SP_ERR_ARG: the name is not that of a serial device the system knows.
    throw SerialPortError(cannot_open + (result == SP_ERR_ARG
                                             ? "not a serial port known to the system"
                                             : describe(result)));
  }
  PortPtr port(found);
  if (const sp_return result = sp_open(port.get(), SP_MODE_READ_WRITE); result != SP_OK) {
    throw SerialPortError(cannot_open + describe(result));
  }
  port.get_deleter().is_open = true;

  const auto set = [&](sp_return result, const char* setting) {
    if (result != SP_OK) {
      const std::string cause = describe(result);
      throw SerialPortError("could not set port " + name + " to " + setting + ": " + cause);
    }
  };
  const std::string speed = std::to_string(baud) + " bits per second";
  set(sp_set_baudrate(port.get(), static_cast<int>(baud)), speed.c_str());
  set(sp_set_bits(port.get(), 8), "8 data bits");
  set(sp_set_parity(port.get(), SP_PARITY_NONE), "no parity");
  set(sp_set_stopbits(port.get(), 1), "1 stop bit");
  // NONE also turns off XON/XOFF and takes RTS/CTS and DTR/DSR out of flow control.
  set(sp_set_flowcontrol(port.get(), SP_FLOWCONTROL_NONE), "no flow control");

  m_port = std::move(port);
  m_name = name;
  m_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(timeout_seconds));
}

void LibserialportPort::write(std::string_view bytes) {
  require_open();
  if (bytes.empty()) {
    return;
  }
  // At least 1 ms: a wait of 0 ms would mean "wait forever".
  const auto wait_ms = static_cast<unsigned int>(std::max<std::chrono::milliseconds::rep>(
      1, std::chrono::ceil<std::chrono::milliseconds>(m_timeout).count()));
  const sp_return result = sp_blocking_write(m_port.get(), bytes.data(), bytes.size(), wait_ms);
  if (result < 0) {
    const std::string cause = describe(result);
    throw SerialPortError("could not write to port " + m_name + ": " + cause);
  }
  if (static_cast<size_t>(result) < bytes.size()) {
    throw SerialPortError("could not write to port " + m_name + ": timed out after " +
                          std::to_string(result) + " of " + std::to_string(bytes.size()) +
                          " bytes");
  }
}

std::string LibserialportPort::read_line() {
  require_open();
  PortBytes source(m_port.get(), m_name);
  return read_serial_line(source, m_timeout);
}

void LibserialportPort::close() {
  if (!m_port) {
    return;
  }
  // Released whatever sp_close says: the structure is freed either way.
  sp_port* port = m_port.release();
  const sp_return result = sp_close(port);
  const std::string cause = result == SP_OK ? std::string() : describe(result);
  sp_free_port(port);
  if (result != SP_OK) {
    throw SerialPortError("could not close port " + m_name + ": " + cause);
  }
}

void LibserialportPort::require_open() const {
  if (!m_port) {
    throw SerialPortError("the serial port is not open");
  }
}

}  // namespace

std::unique_ptr<SerialPort> make_serial_port() { return std::make_unique<LibserialportPort>(); }

}  // namespace zarvo
