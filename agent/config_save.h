// Saving the API key and service chosen on the dashboard.
#pragma once

#include <memory>
#include <string>

namespace zarvo {

class Agent;

// Sets "api_key" and "service" in the current settings (a present key keeps
// its place), adds the defaults of "api_url", "backend", "infer_interval" and
// "sample_hz" when missing, writes the whole settings file, logs "Config
// saved" with the key masked and restarts the worker, which waits for the
// current one at most 5 s. `key` must not be empty. Throws SettingsError when
// the file cannot be written; the settings then keep the new values, nothing
// is logged and the worker is not restarted.
void save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                       const std::string& service);

}  // namespace zarvo
