// Saving settings from the dashboard: the file is read anew, the save's
// changes applied to what it holds, the result written and put in force.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "settings/settings_types.h"

namespace zarvo {

class Agent;

// What a save starts from: the settings file at `path` read anew with the
// build's reader, so that keys edited, added or removed by hand while the
// program ran are kept as the file has them. When nothing can be read there
// (no file, a folder, a file the reader refuses, one too large or that
// cannot be opened) it starts from `in_force`. A file that is there but
// refused, and not empty, is first copied beside itself as
// "<name>.unreadable-YYYYMMDD-HHMMSS" (UTC `now`; "-2", "-3"... added when
// that name is taken), named in a WARNING line, so that the save's write loses
// nothing the user wrote. Throws SettingsError when that copy cannot be made.
Settings settings_to_save_from(const std::filesystem::path& path, const Settings& in_force,
                               std::chrono::system_clock::time_point now);

// One save: `edit` is applied to settings_to_save_from(the agent's settings
// file), the result is published as the settings in force, written whole to
// the file, `on_written` (if any) is called, and the worker restarts
// (waiting for the current one at most 5 s). Returns the settings saved. Throws SettingsError when
// the file cannot be written; the settings then keep the new values and the worker is not
// restarted.
std::shared_ptr<const Settings> save_settings(const std::shared_ptr<Agent>& agent,
                                              const std::function<void(Settings&)>& edit,
                                              const std::function<void()>& on_written = {});

// The dashboard's key-and-service save: sets "api_key" and "service" (a
// present key keeps its place), adds the defaults of "api_url", "backend",
// "infer_interval" and "sample_hz" when missing, saves as save_settings does
// and logs "Config saved" with the key masked. `key` must not be empty.
void save_api_settings(const std::shared_ptr<Agent>& agent, const std::string& key,
                       const std::string& service);

}  // namespace zarvo
