#include "agent/config_save.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "settings/atomic_file.h"
#include "settings/load_config.h"
#include "settings/locale_text.h"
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

// One look at the file: what a second look must find again.
struct FileLook {
  bool exists = false;
  uintmax_t size = 0;
  std::filesystem::file_time_type written;
  std::optional<std::string> bytes;

  bool operator==(const FileLook&) const = default;
};

FileLook look_at(const std::filesystem::path& path) {
  FileLook look;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!error && std::filesystem::is_regular_file(status)) {
    look.exists = true;
    look.size = std::filesystem::file_size(path, error);
    look.written = std::filesystem::last_write_time(path, error);
  }
  look.bytes = read_settings_file_bytes(path);
  return look;
}

// An editor that rewrites the file in place empties it first and writes it
// again in pieces; two looks this far apart that agree see no such rewrite.
constexpr std::chrono::milliseconds kSettleGap{25};
constexpr int kMostLooks = 20;

// The file's bytes once two looks in a row agree, or nullopt when there is
// nothing at `path`. Throws SettingsError as read_settings_file_bytes does.
std::optional<std::string> read_settled_bytes(const std::filesystem::path& path) {
  FileLook before = look_at(path);
  for (int look = 1; look < kMostLooks; ++look) {
    std::this_thread::sleep_for(kSettleGap);
    FileLook now = look_at(path);
    if (now == before) {
      return std::move(now.bytes);
    }
    before = std::move(now);
  }
  throw SettingsSaveRefused("the settings file " + path.string() +
                            " kept changing while it was read (is it being edited?); nothing "
                            "was saved, try again");
}

// The file of `settings` must stay readable at the next start.
void refuse_beyond_read_limit(const Settings& settings) {
  std::string bytes;
  try {
    bytes = encode_settings_text(settings, locale_codeset());
  } catch (const SettingsError&) {
    return;  // a line that cannot be written: save_config says which
  }
  if (bytes.size() > kMaxSettingsFileBytes) {
    throw SettingsSaveRefused("the settings file would hold " + std::to_string(bytes.size()) +
                              " bytes, more than the " + std::to_string(kMaxSettingsFileBytes) +
                              " (1 MiB) a start reads; nothing was saved");
  }
}

}  // namespace

Settings settings_to_save_from(const std::filesystem::path& path, const Settings& in_force,
                               std::chrono::system_clock::time_point now, KeepUnreadable keep) {
  std::optional<std::string> bytes;
  try {
    bytes = read_settled_bytes(path);
  } catch (const SettingsError& error) {
    // A file too large for a settings file, one that cannot be opened, a
    // folder or a device: the bytes of a regular file are kept; anything else
    // is left for the write to report.
    std::error_code status_error;
    if (keep == KeepUnreadable::yes && std::filesystem::is_regular_file(path, status_error)) {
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
    if (keep == KeepUnreadable::yes && !bytes->empty()) {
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
  const std::filesystem::path path = agent->settings_path();
  const std::filesystem::path base = agent->save_base();
  // Read, edit and write inside the change: when the write fails, nothing is
  // published, and the settings in force stay those of the file.
  const std::shared_ptr<const Settings> saved = agent->change_settings([&](Settings& settings) {
    settings = settings_to_save_from(base, settings, std::chrono::system_clock::now(),
                                     base == path ? KeepUnreadable::yes : KeepUnreadable::no);
    edit(settings);
    refuse_beyond_read_limit(settings);
    save_config(path, settings);
    agent->note_settings_written();
  });
  if (on_written) {
    on_written();
  }
  agent->restart_worker();
  return saved;
}

std::string save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                              const std::string& service) {
  try {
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
  } catch (const SettingsSaveRefused& refused) {
    return refused.what();
  }
  return {};
}

}  // namespace zarvo
