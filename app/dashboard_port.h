// The TCP port the dashboard listens on: --port when it is given, else the
// setting dashboard_port, else 0, which lets the system choose a free port
// when the server binds.
#pragma once

#include <cstdint>
#include <optional>

namespace zarvo {

struct AgentSettings;

// A fixed port in the settings lets a scraper find the dashboard again after
// the program was started at login, which gives no --port. Throws
// std::runtime_error naming the value, and the setting when it came from
// there (the settings refused it), when it is not a port number from 0 to
// 65535.
uint16_t choose_dashboard_port(std::optional<int64_t> command_line_port,
                               const AgentSettings& settings);

}  // namespace zarvo
