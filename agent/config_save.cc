#include "agent/config_save.h"

#include <optional>
#include <system_error>
#include <utility>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "settings/atomic_file.h"
#include "settings/load_config.h"
#include "settings/settings_defaults.h"
#include "settings/settings_file_bytes.h"
#include "settings/settings_writer.h"

namespace zarvo {

namespace {

// A name beside `path` that nothing holds yet.
std::filesystem::path free_copy_name(const std::filesystem::path& path,
                                     std::chrono::system_clock::time_point now) {
  const std::string stem = path.filename().string() + ".unreadable-" + compact_utc_stamp(now);
  std::filesystem::path candidate = path.parent_path() / stem;
  std::error_code error;
  for (int number = 2; std::filesystem::symlink_status(candidate, error).type() !=
                       std::filesystem::file_type::not_found;
       ++number) {
    candidate = path.parent_path() / (stem + "-" + std::to_string(number));
  }
  return candidate;
}

}  // namespace

Settings settings_to_save_from(const std::filesystem::path& path, const Settings& in_force,
                               std::chrono::system_clock::time_point now) {
  std::optional<std::string> bytes;
  try {
    bytes = read_settings_file_bytes(path);
  } catch (const SettingsError& error) {
    // A folder, a device, a file too large or one that cannot be opened:
    // there are no bytes to keep, and the write will say what stands there.
    logger().warn("Settings file not read before the save: {}", error.what());
    return in_force;
  }
  if (!bytes) {
    return in_force;
  }
  try {
    return read_settings_bytes(*bytes, path);
  } catch (const SettingsError& error) {
    if (bytes->empty()) {
      return in_force;
    }
    const std::filesystem::path copy = free_copy_name(path, now);
    replace_file_atomically(copy, *bytes);
    logger().warn("Settings file could not be read before the save ({}); its content is kept "
                     "as {}",
                     error.what(), copy.string());
    return in_force;
  }
}

std::shared_ptr<const Settings> save_settings(const std::shared_ptr<Agent>& agent,
                                              const std::function<void(Settings&)>& edit,
                                              const std::function<void()>& on_written) {
  const std::filesystem::path path = agent->config_path();
  const std::shared_ptr<const Settings> saved = agent->change_settings([&](Settings& settings) {
    settings = settings_to_save_from(path, settings, std::chrono::system_clock::now());
    edit(settings);
  });
  save_config(path, *saved);
  if (on_written) {
    on_written();
  }
  agent->restart_worker();
  return saved;
}

void save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                       const std::string& service) {
  save_settings(agent, [&](Settings& settings) {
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
  }, [&] { logger().info("Config saved: service={}, key={}", service, mask_api_key_for_log(key)); });
}

}  // namespace zarvo
