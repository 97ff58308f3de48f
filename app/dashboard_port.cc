#include "app/dashboard_port.h"

#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

constexpr const char* kPortSetting = "dashboard_port";

bool is_port_number(int64_t number) { return number >= 0 && number <= 65535; }

// The value as the user wrote it: text in quotes, anything else as JSON.
std::string shown(const Json& value) {
  return value.is_text() ? "'" + value.as_text() + "'" : to_json_text(value);
}

}  // namespace

uint16_t choose_dashboard_port(std::optional<int64_t> command_line_port, const Settings& settings) {
  if (command_line_port) {
    if (!is_port_number(*command_line_port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(*command_line_port) +
                               ": not a valid TCP port");
    }
    return static_cast<uint16_t>(*command_line_port);
  }
  const Json value = setting_or(settings, kPortSetting, Json(DEFAULT_DASHBOARD_PORT));
  const std::optional<int64_t> number = setting_to_integer(value);
  if (!number || !is_port_number(*number)) {
    throw std::runtime_error(std::string(kPortSetting) +
                             " must be a TCP port number from 0 to 65535, not " + shown(value));
  }
  return static_cast<uint16_t>(*number);
}

}  // namespace zarvo
