#include "agent/config_save.h"

#include "agent/agent.h"
#include "agent/api_key.h"
#include "common/log.h"
#include "settings/settings_types.h"
#include "settings/settings_writer.h"

namespace zarvo {

void save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                       const std::string& service) {
  agent->current_config.update([&](Settings& settings) {
    settings.set("api_key", Json(key));
    settings.set("service", Json(service));
    const std::pair<const char*, Json> defaults[] = {
        {"api_url", Json(DEFAULT_API_URL)},
        {"backend", Json("psutil")},
        {"infer_interval", Json(300)},
        {"sample_hz", Json(1)},
    };
    for (const auto& [name, value] : defaults) {
      if (!settings.contains(name)) {
        settings.set(name, value);
      }
    }
  });
  save_config(agent->current_config_path, *agent->current_config.snapshot());
  logger().info("Config saved: service={}, key={}", service, mask_api_key_for_log(key));
  restart_agent(agent);
}

}  // namespace zarvo
