#include "collectors/serial_port_list.h"

#include <utility>

namespace zarvo {

JsonObject serial_ports_answer(std::vector<SerialPortEntry> ports, const std::string& configured,
                               bool configured_exists) {
  bool listed = false;
  for (const SerialPortEntry& port : ports) {
    listed = listed || port.path == configured || port.device == configured;
  }
  if (!listed && !configured.empty()) {
    ports.push_back({configured, configured, "the configured port", configured_exists});
  }
  JsonArray shown;
  for (const SerialPortEntry& port : ports) {
    shown.push_back(JsonObject{{"path", port.path},
                               {"device", port.device},
                               {"description", port.description},
                               {"present", port.present}});
  }
  return JsonObject{{"ports", std::move(shown)}, {"configured", configured}};
}

}  // namespace zarvo
