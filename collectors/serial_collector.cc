#include "collectors/serial_collector.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "collectors/serial_port.h"
#include "common/json_text.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {
namespace {

// The value as the user wrote it, for a description: text in quotes.
std::string shown(const Json& value) {
  return value.is_text() ? "'" + value.as_text() + "'" : to_json_text(value);
}

template <typename T>
T convert(const JsonObject& settings, std::string_view key, const Json& fallback,
          std::optional<T> (*to_number)(const Json&), std::string_view kind) {
  const Json value = setting_or(settings, key, fallback);
  const std::optional<T> number = to_number(value);
  if (!number) {
    throw std::runtime_error(std::string(key) + " must be " + std::string(kind) + ", not " +
                             shown(value));
  }
  return *number;
}

void write_command(const JsonObject& settings, SerialPort& port) {
  const Json command = setting_or(settings, "serial_read_cmd", Json(DEFAULT_SERIAL_READ_CMD));
  // Empty text, an empty value, zero and false stand for "no command".
  if (!is_truthy(command)) {
    return;
  }
  if (!command.is_text()) {
    throw SerialPortError("serial_read_cmd must be text, not " + shown(command));
  }
  port.write(command.as_text());  // settings text is UTF-8 already; sent with no terminator
}

Reading parse_line(std::string_view bytes) {
  Reading reading;
  const std::string text = decode_utf8_lossy(bytes);
  const std::string_view line = trim_unicode_whitespace(text);
  if (line.empty()) {
    return reading;
  }
  reading.set("raw", line);
  size_t index = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    const std::string_view field = trim_unicode_whitespace(line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const std::string key = "ch" + std::to_string(index);
    if (const std::optional<double> number = parse_real_text(field)) {
      reading.set(key, *number);
    } else {
      reading.set(key + "_raw", field);
    }
    if (comma == std::string_view::npos) {
      return reading;
    }
    start = comma + 1;
    ++index;
  }
}

// Keeps the port open for the scope; closes it on the way out unless close()
// has already been called, swallowing that close's failure since an earlier
// failure is being reported.
class OpenPort {
 public:
  OpenPort(SerialPort& port, const std::string& name, int64_t baud, double timeout) : m_port(port) {
    m_port.open(name, baud, timeout);
  }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;
  ~OpenPort() {
    if (m_open) {
      try {
        m_port.close();
      } catch (...) {
      }
    }
  }
  void close() {
    m_open = false;
    m_port.close();
  }

 private:
  SerialPort& m_port;
  bool m_open = true;
};

}  // namespace

Reading collect_serial(const JsonObject& settings, SerialPort& port) {
  const Json port_name = setting_or(settings, "serial_port", Json(DEFAULT_SERIAL_PORT));
  const int64_t baud = convert<int64_t>(settings, "serial_baud", Json(DEFAULT_SERIAL_BAUD),
                                        setting_to_integer, "a whole number");
  const double timeout = convert<double>(settings, "serial_timeout", Json(DEFAULT_SERIAL_TIMEOUT),
                                         setting_to_real, "a number of seconds");

  Reading reading;
  try {
    if (!port_name.is_text() || port_name.as_text().empty()) {
      throw SerialPortError("serial_port must be the name of a port, not " + shown(port_name));
    }
    OpenPort open_port(port, port_name.as_text(), baud, timeout);
    write_command(settings, port);
    reading = parse_line(port.read_line());
    open_port.close();
  } catch (const std::exception& failure) {
    // Only a failed close leaves the line's keys in place; the port is closed by now.
    reading.set("serial_error", failure.what());
  } catch (...) {
    reading.set("serial_error", "unknown failure at the serial port");
  }
  return reading;
}

Reading collect_serial(const JsonObject& settings) {
  const std::unique_ptr<SerialPort> port = make_serial_port();
  return collect_serial(settings, *port);
}

}  // namespace zarvo
