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

// Copies the unreadable file at `path` beside it with `copy` and says so.
// Throws SettingsError when the copy fails: the save must not overwrite what
// it could not keep.
void keep_unreadable_file(const std::filesystem::path& path, const std::string& cause,
                          std::chrono::system_clock::time_point now,
                          const std::function<void(const std::filesystem::path&)>& copy) {
  const std::filesystem::path name = free_copy_name(path, now);
  try {
    copy(name);
  } catch (const std::filesystem::filesystem_error& error) {
    throw SettingsError("cannot keep the unreadable " + path.string() + " as " + name.string() +
                        ": " + error.code().message());
  }
  logger().warn("Settings file could not be read before the save ({}); its content is kept as {}",
                cause, name.string());
}

}  // namespace

Settings settings_to_save_from(const std::filesystem::path& path, const Settings& in_force,
                               std::chrono::system_clock::time_point now) {
  std::optional<std::string> bytes;
  try {
    bytes = read_settings_file_bytes(path);
  } catch (const SettingsError& error) {
    // A file too large for a settings file, one that cannot be opened, a
    // folder or a device: the bytes of a regular file are kept; anything else
    // is left for the write to report.
    std::error_code status_error;
    if (std::filesystem::is_regular_file(path, status_error)) {
      keep_unreadable_file(path, error.what(), now, [&](const std::filesystem::path& copy) {
        std::filesystem::copy_file(path, copy);
      });
    }
    return in_force;
  }
  if (!bytes) {
    return in_force;
  }
  try {
    return read_settings_bytes(*bytes, path);
  } catch (const SettingsError& error) {
    if (!bytes->empty()) {
      keep_unreadable_file(path, error.what(), now, [&](const std::filesystem::path& copy) {
        replace_file_atomically(copy, *bytes);
      });
    }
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
  save_settings(
      agent,
      [&](Settings& settings) {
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
      },
      [&] {
        logger().info("Config saved: service={}, key={}", service, mask_api_key_for_log(key));
      });
}

}  // namespace zarvo
