// The settings as the page reads and changes them: every key the program
// reads with its value in force and its default, and a change checked key by
// key with the conversion the program applies to that key, saved only when
// every member is valid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "settings/settings_types.h"

namespace zarvo {

class Agent;

// The answer of GET /api/settings for `settings`:
//   {"settings": {KEY: {"value": V, "default": D, "set": bool}, ...},
//    "api_key_masked": ..., "api_key_set": bool,
//    "alerts": [{"key": "alert_1", "rule": TEXT, "error": ""}, ...],
//    "channels": [{"key": "ch0", "name": "temperature", "unit": "°C"}, ...],
//    "start_at_login": bool}
// "value" is the file's value, or the default when the key is missing
// ("set": false); the default is null where there is none. The key itself
// never appears. "channels" are the serial channels that serial_channels
// names, as the program reads it (none while its value is refused).
JsonObject settings_answer(const Settings& settings, bool start_at_login);

// A change as the page asks for it, checked.
struct CheckedSettingsChange {
  JsonObject errors;  // key -> why its value is refused; empty when all are valid
  // The keys to set, or to remove (nullopt), in the body's order.
  std::vector<std::pair<std::string, std::optional<Json>>> edits;
  // Changed keys that take effect only at the next start.
  std::vector<std::string> restart_needed;
};

// Checks every member of `body`. Numbers must be JSON numbers or text that
// the key's reader takes (a whole-number key refuses 9600.0 and true, which
// its reader would cut or count); null removes a key, so that its default
// applies; "api_key": "" removes the key; "alert_N": "" or null removes that
// rule; a key the program does not read is refused.
CheckedSettingsChange check_settings_change(const JsonObject& body);

// POST /api/settings: when `body` is valid, saves it as the dashboard's save
// does (settings_save.h), logs "Settings saved: KEYS" and answers
// {"ok": true, "settings": <settings_answer>, "restart_needed": [...]};
// else, and when the save is refused as a whole (settings_save.h: each key of
// the change then has the reason), {"ok": false, "errors": {...}} and nothing
// changes. An empty change answers as a valid one without saving or
// restarting anything. Throws SettingsError when the file cannot be written.
JsonObject change_settings_from_page(const std::shared_ptr<Agent>& agent, const JsonObject& body,
                                     bool start_at_login);

}  // namespace zarvo
