#include "agent/settings_change.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "agent/config_save.h"
#include "collectors/serial_port.h"
#include "common/ascii.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "notify/alert_rule.h"
#include "notify/alert_settings.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

// The value to save, or why `value` is refused.
struct Checked {
  std::optional<Json> value;
  std::string error;
};

Checked refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

// A whole number as the key's reader takes it (setting_to_integer), but only
// from a JSON integer or text: the reader would cut a real (9600.0 -> 9600,
// 2.9 -> 2) and count true as 1, which a change typed on the page must not.
Checked whole_number(const Json& value, int64_t lowest, int64_t highest, std::string_view what) {
  const std::string reason = "must be a whole number " + std::string(what) + " from " +
                             std::to_string(lowest) + " to " + std::to_string(highest);
  if (!value.is_integer() && !value.is_text()) {
    return refused(reason);
  }
  const std::optional<int64_t> number = setting_to_integer(value);
  if (!number || *number < lowest || *number > highest) {
    return refused(reason);
  }
  return {Json(*number), {}};
}

// A real number as the key's reader takes it (setting_to_real), from a JSON
// number or text; `positive` refuses 0.
Checked real_number(const Json& value, bool positive, double highest, std::string_view reason) {
  if (!value.is_number() && !value.is_text()) {
    return refused(std::string(reason));
  }
  const std::optional<double> number = setting_to_real(value);
  if (!number || !std::isfinite(*number) || *number < 0 || (positive && *number == 0) ||
      *number > highest) {
    return refused(std::string(reason));
  }
  if (value.is_number()) {
    return {value, {}};
  }
  return {Json(*number), {}};
}

Checked text_value(const Json& value, bool may_be_empty, std::string_view reason) {
  if (!value.is_text() || (!may_be_empty && value.as_text().empty())) {
    return refused(std::string(reason));
  }
  return {value, {}};
}

Checked truth_value(const Json& value) {
  if (!setting_to_bool(value)) {
    return refused("must be true or false");
  }
  return {Json(*setting_to_bool(value)), {}};
}

bool is_web_address(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.size() > scheme.size() &&
        equal_ignoring_case(address.substr(0, scheme.size()), scheme) &&
        address.find_first_of(" \t\r\n") == std::string_view::npos) {
      const std::string_view rest = address.substr(scheme.size());
      return !rest.empty() && rest.front() != '/';
    }
  }
  return false;
}

// The keys the program reads, in the order the page shows them.
struct SettingKey {
  const char* name;
  Json default_value;
  Checked (*check)(const Json& value);
  bool needs_restart = false;  // read only at start-up
};

const std::vector<SettingKey>& setting_keys() {
  static const std::vector<SettingKey> keys = {
      {"api_url", Json(DEFAULT_API_URL),
       [](const Json& v) {
         return v.is_text() && is_web_address(v.as_text())
                    ? Checked{v, {}}
                    : refused("must be an http:// or https:// address");
       }},
      {"service", Json(DEFAULT_SERVICE),
       [](const Json& v) { return text_value(v, true, "must be text"); }},
      {"backend", Json(DEFAULT_BACKEND),
       [](const Json& v) {
         return v.is_text() && (v.as_text() == HOST_BACKEND || v.as_text() == SERIAL_BACKEND)
                    ? Checked{v, {}}
                    : refused("must be " + std::string(HOST_BACKEND) + " or " +
                              std::string(SERIAL_BACKEND));
       }},
      {"sample_hz", Json(DEFAULT_SAMPLE_HZ),
       [](const Json& v) {
         return real_number(v, true, std::numeric_limits<double>::max(),
                            "must be a number of readings a second above 0");
       }},
      {"infer_interval", Json(DEFAULT_INFER_INTERVAL),
       [](const Json& v) { return whole_number(v, 1, int64_t{1} << 53, "of seconds"); }},
      {"serial_port", Json(DEFAULT_SERIAL_PORT),
       [](const Json& v) {
         // The port refuses a name with a NUL in it, which no system can open.
         return v.is_text() && !v.as_text().empty() && v.as_text().find('\0') == std::string::npos
                    ? Checked{v, {}}
                    : refused("must be the name of a port");
       }},
      {"serial_baud", Json(DEFAULT_SERIAL_BAUD),
       [](const Json& v) { return whole_number(v, 1, kFastestSerialBaud, "of bits per second"); }},
      {"serial_timeout", Json(DEFAULT_SERIAL_TIMEOUT),
       [](const Json& v) {
         return real_number(
             v, false, kLongestSerialTimeoutSeconds,
             "must be a number of seconds from 0 to " + format_real(kLongestSerialTimeoutSeconds));
       }},
      {"serial_read_cmd", Json(DEFAULT_SERIAL_READ_CMD),
       [](const Json& v) { return text_value(v, true, "must be text"); }},
      {"dashboard_port", Json(DEFAULT_DASHBOARD_PORT),
       [](const Json& v) { return whole_number(v, 0, 65535, "(a TCP port)"); }, true},
      // Read when the history is opened at start-up.
      {"history_days", Json(DEFAULT_HISTORY_DAYS),
       [](const Json& v) { return whole_number(v, 0, MOST_HISTORY_DAYS, "of days"); }, true},
      // Read when the server starts.
      {"metrics_users", Json(DEFAULT_METRICS_USERS),
       [](const Json& v) { return text_value(v, true, "must be user names separated by commas"); },
       true},
      // Read at the start, beside the status icon.
      {"close_to_tray", Json(DEFAULT_CLOSE_TO_TRAY), truth_value, true},
      {"start_hidden", Json(DEFAULT_START_HIDDEN), truth_value, true},
  };
  return keys;
}

const SettingKey* find_setting_key(std::string_view name) {
  for (const SettingKey& key : setting_keys()) {
    if (name == key.name) {
      return &key;
    }
  }
  return nullptr;
}

Checked check_api_key(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_text()) {
    return refused("must be text");
  }
  const std::string_view key = trim_unicode_whitespace(value.as_text());
  if (key.empty()) {
    return {};  // removes the key
  }
  return {Json(std::string(key)), {}};
}

Checked check_alert_rule(const Json& value) {
  if (value.is_null() || (value.is_text() && value.as_text().empty())) {
    return {};  // removes the rule
  }
  if (!value.is_text()) {
    return refused("the rule must be text");
  }
  ParsedAlertRule parsed = parse_alert_rule(value.as_text());
  if (!parsed.rule) {
    return refused(parsed.error);
  }
  return {Json(parsed.rule->text), {}};
}

}  // namespace

JsonObject settings_answer(const Settings& settings, bool start_at_login) {
  JsonObject shown;
  for (const SettingKey& key : setting_keys()) {
    const Json* value = settings.find(key.name);
    shown.set(key.name, JsonObject{{"value", value != nullptr ? *value : key.default_value},
                                   {"default", key.default_value},
                                   {"set", value != nullptr}});
  }
  const std::string api_key = api_key_text(settings.find("api_key"));
  JsonArray alerts;
  for (const AlertRuleSetting& rule : read_alert_settings(settings)) {
    const Json& text = *settings.find(rule.key);
    alerts.push_back(
        JsonObject{{"key", rule.key},
                   {"rule", rule.rule ? Json(rule.rule->text) : Json(setting_to_text(text))},
                   {"error", rule.error}});
  }
  return JsonObject{{"settings", std::move(shown)},
                    {"api_key_masked", mask_api_key(api_key)},
                    {"api_key_set", is_usable_api_key(api_key)},
                    {"alerts", std::move(alerts)},
                    {"start_at_login", start_at_login}};
}

CheckedSettingsChange check_settings_change(const JsonObject& body) {
  CheckedSettingsChange change;
  for (const auto& [name, value] : body) {
    Checked checked;
    bool needs_restart = false;
    if (name == "api_key") {
      checked = check_api_key(value);
    } else if (is_alert_rule_key(name)) {
      checked = check_alert_rule(value);
    } else if (const SettingKey* key = find_setting_key(name)) {
      checked = value.is_null() ? Checked{} : key->check(value);
      needs_restart = key->needs_restart;
    } else {
      checked = refused("not a setting this program reads");
    }
    if (!checked.error.empty()) {
      change.errors.set(name, checked.error);
      continue;
    }
    change.edits.emplace_back(name, std::move(checked.value));
    if (needs_restart) {
      change.restart_needed.push_back(name);
    }
  }
  if (!change.errors.empty()) {
    change.edits.clear();
    change.restart_needed.clear();
  }
  return change;
}

JsonObject change_settings_from_page(const std::shared_ptr<Agent>& agent, const JsonObject& body,
                                     bool start_at_login) {
  CheckedSettingsChange change = check_settings_change(body);
  if (!change.errors.empty()) {
    return JsonObject{{"ok", false}, {"errors", std::move(change.errors)}};
  }
  if (change.edits.empty()) {
    // Nothing to change: the file stays as it is and the worker goes on.
    return JsonObject{{"ok", true},
                      {"settings", settings_answer(*agent->settings(), start_at_login)},
                      {"restart_needed", JsonArray{}}};
  }
  std::string names;
  for (const auto& edit : change.edits) {
    names += (names.empty() ? "" : ", ") + edit.first;
  }
  const std::shared_ptr<const Settings> saved = save_settings(
      agent,
      [&](Settings& settings) {
        for (const auto& [name, value] : change.edits) {
          if (value) {
            settings.set(name, *value);
          } else {
            settings.erase(name);
          }
        }
      },
      [&] { logger().info("Settings saved: {}", names); });
  JsonArray restart_needed;
  for (const std::string& name : change.restart_needed) {
    restart_needed.push_back(Json(name));
  }
  return JsonObject{{"ok", true},
                    {"settings", settings_answer(*saved, start_at_login)},
                    {"restart_needed", std::move(restart_needed)}};
}

}  // namespace zarvo
