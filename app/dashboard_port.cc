/*
 * Settles the port by precedence: a --port value is range-checked here, while a bad setting was
 * already recorded as refused when the settings were read and is turned into an exception here.
 */
#include "app/dashboard_port.h"

#include <stdexcept>
#include <string>

#include "settings/agent_settings.h"
#include "settings/settings_defaults.h"

namespace zarvo {

uint16_t choose_dashboard_port(std::optional<int64_t> command_line_port,
                               const AgentSettings& settings) {
  if (command_line_port) {
    // Checked in 64 bits before the cast below, which would otherwise turn 70000 into 4464.
    if (*command_line_port < 0 || *command_line_port > HIGHEST_TCP_PORT) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(*command_line_port) +
                               ": not a valid TCP port");
    }
    return static_cast<uint16_t>(*command_line_port);
  }
  if (const RefusedSetting* refused = settings.refusal("dashboard_port")) {
    throw std::runtime_error(refused->description());
  }
  return settings.dashboard_port;
}

}  // namespace zarvo
