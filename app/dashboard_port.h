// The TCP port the dashboard listens on: --port when it is given, else the
// setting dashboard_port, else 0, which lets the system choose a free port
// when the server binds.
#pragma once

#include <cstdint>
#include <optional>

#include "settings/settings_types.h"

namespace zarvo {

// A fixed port in the settings lets a scraper find the dashboard again after
// the program was started at login, which gives no --port. The setting takes
// the usual whole-number conversions (setting_to_integer). Throws
// std::runtime_error naming the value, and the setting when it came from
// there, when it is not a port number from 0 to 65535.
uint16_t choose_dashboard_port(std::optional<int64_t> command_line_port, const Settings& settings);

}  // namespace zarvo
