/*
 * Carries a dashboard save through the settings in memory, the file, the log and the worker, in
 * that order, so a failed write ends it before the last two.
 */
#include "agent/config_save.h"

#include "agent/agent.h"
#include "agent/api_key.h"
#include "common/log.h"
#include "settings/settings_defaults.h"
#include "settings/settings_writer.h"

namespace zarvo {

void save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                       const std::string& service) {
  const std::shared_ptr<const Settings> saved = agent->change_settings([&](Settings& settings) {
    settings.set("api_key", Json(key));
    settings.set("service", Json(service));
    const std::pair<const char*, Json> defaults[] = {
        {"api_url", Json(DEFAULT_API_URL)},
        {"backend", Json(DEFAULT_BACKEND)},
        {"infer_interval", Json(DEFAULT_INFER_INTERVAL)},
        {"sample_hz", Json(DEFAULT_SAMPLE_HZ)},
    };
    for (const auto& [name, value] : defaults) {
      if (!settings.contains(name)) {
        settings.set(name, value);
      }
    }
  });
  // Writes the mapping this very change produced, even if another change has been published since.
  save_config(agent->config_path(), *saved);
  logger().info("Config saved: service={}, key={}", service, mask_api_key_for_log(key));
  // The choice of worker depends on the key, so a first usable key takes effect through this
  // restart.
  agent->restart_worker();
}

}  // namespace zarvo
