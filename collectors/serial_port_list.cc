/*
 * Builds port entries from the file names in a device folder, and turns a finished list of entries
 * into the JSON object for the port picker. The two functions share no state, so the answer can
 * hold another platform's list too.
 */
#include "collectors/serial_port_list.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

namespace zarvo {

std::vector<SerialPortEntry> list_call_out_devices(const std::filesystem::path& dev) {
  constexpr std::string_view kCallOut = "cu.";
  std::vector<SerialPortEntry> ports;
  std::error_code error;
  // A missing folder or a failed step sets error, which ends the loop without throwing and keeps
  // the entries found so far.
  for (std::filesystem::directory_iterator it(dev, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than the prefix, or a bare "cu." would be listed with an empty
    // description.
    if (name.size() > kCallOut.size() && name.starts_with(kCallOut)) {
      const std::string path = it->path().string();
      ports.push_back({path, path, name.substr(kCallOut.size()), true});
    }
  }
  std::ranges::sort(ports, {}, &SerialPortEntry::path);
  return ports;
}

JsonObject serial_ports_answer(std::vector<SerialPortEntry> ports, const std::string& configured,
                               bool configured_exists) {
  bool listed = false;
  for (const SerialPortEntry& port : ports) {
    // Either name counts, so a configured /dev/ttyUSB0 matches the entry of a by-id link that
    // points at it.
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
