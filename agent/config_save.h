// Saving settings from the dashboard: the file is read anew, the save's
// changes applied to what it holds, the result written and put in force.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "settings/settings_types.h"

namespace zarvo {

class Agent;

// A save refused as a whole, as an invalid value is: nothing is written or
// changed. what() is the reason, for the page.
class SettingsSaveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a file that cannot be read is kept as a copy before a save.
enum class KeepUnreadable { yes, no };

// What a save starts from: the settings file at `path` read anew with the
// build's reader, so that keys edited, added or removed by hand while the
// program ran are kept as the file has them. The file is read until two
// reads in a row agree on its size, time and bytes, so that a file being
// rewritten in place is never taken half-written; throws SettingsSaveRefused
// when it keeps changing. When nothing can be read there (no file, a folder,
// a file the reader refuses, one too large or that cannot be opened) it
// starts from `in_force`. With KeepUnreadable::yes, a file that is there but
// refused, and not empty, is first copied beside itself as
// "<name>.unreadable-YYYYMMDD-HHMMSS" (UTC `now`; "-2", "-3"... added when
// that name is taken), named in a WARNING line, so that the save's write loses
// nothing the user wrote. Throws SettingsError when that copy cannot be made.
Settings settings_to_save_from(const std::filesystem::path& path, const Settings& in_force,
                               std::chrono::system_clock::time_point now,
                               KeepUnreadable keep = KeepUnreadable::yes);

// One save, in this order: the file the settings in force came from is read
// (settings_to_save_from: the --config file until the first save has written
// the settings file, then the settings file itself), `edit` is applied, the
// result is written whole to the agent's settings file, put in force,
// `on_written` (if any) is called, and the worker restarts (waiting for the
// current one at most 5 s). Returns the settings saved. Throws
// SettingsSaveRefused when the file would be larger than a start can read
// (kMaxSettingsFileBytes) or kept changing, SettingsError when it cannot be
// written; either way nothing is in force that was not before, and the
// worker goes on.
std::shared_ptr<const Settings> save_settings(const std::shared_ptr<Agent>& agent,
                                              const std::function<void(Settings&)>& edit,
                                              const std::function<void()>& on_written = {});

// The dashboard's key-and-service save: sets "api_key" and "service" (a
// present key keeps its place), adds the defaults of "api_url", "backend",
// "infer_interval" and "sample_hz" when missing, saves as save_settings does
// and logs "Config saved" with the key masked. `key` must not be empty.
// Returns the reason of a refused save, empty when saved.
std::string save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                              const std::string& service);

}  // namespace zarvo
