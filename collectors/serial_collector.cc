#include "collectors/serial_collector.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "collectors/serial_port.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "settings/agent_settings.h"

namespace zarvo {
namespace {

// Fails with the refusal's description when the settings refused `key`.
template <typename Failure>
void fail_if_refused(const AgentSettings& settings, std::string_view key) {
  if (const RefusedSetting* refused = settings.refusal(key)) {
    throw Failure(refused->description());
  }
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

Reading collect_serial(const AgentSettings& settings, SerialPort& port) {
  fail_if_refused<std::runtime_error>(settings, "serial_baud");
  fail_if_refused<std::runtime_error>(settings, "serial_timeout");

  Reading reading;
  try {
    fail_if_refused<SerialPortError>(settings, "serial_port");
    OpenPort open_port(port, settings.serial_port, settings.serial_baud, settings.serial_timeout);
    fail_if_refused<SerialPortError>(settings, "serial_read_cmd");
    if (!settings.serial_read_cmd.empty()) {
      // Settings text is UTF-8 already; sent with no terminator.
      port.write(settings.serial_read_cmd);
    }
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

Reading collect_serial(const AgentSettings& settings) {
  const std::unique_ptr<SerialPort> port = make_serial_port();
  return collect_serial(settings, *port);
}

}  // namespace zarvo
