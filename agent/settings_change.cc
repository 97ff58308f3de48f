/*
 * Answers the page's questions about the settings and applies the changes it asks for. A change
 * passes through check_settings_change, which turns the request body into a list of edits or a set
 * of errors, and only a list free of errors reaches the save. Both the read and a successful
 * change answer with settings_answer, so the page gets the same shape either way.
 */
#include "agent/settings_change.h"

#include "agent/agent.h"
#include "agent/api_key.h"
#include "agent/settings_save.h"
#include "common/log.h"
#include "common/utf8.h"
#include "notify/alert_rule.h"
#include "notify/alert_settings.h"
#include "settings/agent_settings.h"
#include "settings/setting_conversions.h"

namespace zarvo {

namespace {

// The value to save, or why `value` is refused.
struct Checked {
  // Three outcomes share this type: a value to set, an error, or neither, which means that the key
  // is to be removed.
  std::optional<Json> value;
  std::string error;
};

Checked refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

Checked check_api_key(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_text()) {
    return refused("must be text");
  }
  // The view points into the text of `value`, so the result below copies it into a string of its
  // own. "  k1  " is saved as "k1", and text of nothing but whitespace removes the key.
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
  // Saves the text held by the parsed rule, not the text as it was typed.
  return {Json(parsed.rule->text), {}};
}

}  // namespace

JsonObject settings_answer(const Settings& settings, bool start_at_login) {
  JsonObject shown;
  const AgentSettings typed = read_agent_settings(settings);
  for (const SettingKey& key : setting_keys()) {
    const Json* value = settings.find(key.name);
    // Tested before shown_on_page, so the token gets its masked entry whatever that flag says.
    if (key.name == "remote_write_token") {
      // A secret: never its text, only whether there is one and its masked form.
      shown.set(std::string(key.name),
                JsonObject{{"value", ""},
                           {"default", ""},
                           {"set", !typed.remote_write_token.empty()},
                           {"masked", mask_api_key(typed.remote_write_token)}});
      continue;
    }
    if (!key.shown_on_page) {
      continue;
    }
    // Shows the stored value as it is, even one that the typed reader refuses and replaces by a
    // default.
    shown.set(std::string(key.name),
              JsonObject{{"value", value != nullptr ? *value : key.default_value},
                         {"default", key.default_value},
                         {"set", value != nullptr}});
  }
  const std::string& api_key = typed.api_key;
  JsonArray alerts;
  for (const AlertRuleSetting& rule : read_alert_settings(settings)) {
    // Dereferenced without a check, so each rule's key must be present in the mapping the rules
    // were read from.
    const Json& text = *settings.find(rule.key);
    alerts.push_back(
        JsonObject{{"key", rule.key},
                   {"rule", rule.rule ? Json(rule.rule->text) : Json(setting_to_text(text))},
                   {"error", rule.error}});
  }
  JsonArray channels;
  for (const SerialChannel& channel : typed.serial_channels) {
    channels.push_back(
        JsonObject{{"key", channel.key()}, {"name", channel.name}, {"unit", channel.unit}});
  }
  return JsonObject{{"settings", std::move(shown)},
                    {"api_key_masked", mask_api_key(api_key)},
                    {"api_key_set", is_usable_api_key(api_key)},
                    {"alerts", std::move(alerts)},
                    {"channels", std::move(channels)},
                    {"start_at_login", start_at_login}};
}

// The API key and the alert rules have checks of their own and are tried first; other names are
// looked up in the table of keys. Checking goes on after an error, so one answer reports every
// refused member.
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
      // For null, `checked` stays empty, which becomes a removal further down.
      if (!value.is_null()) {
        PageCheckedSetting page = check_setting_from_page(*key, value);
        checked = Checked{std::move(page.value), std::move(page.error)};
      }
      // Depends on the key alone: removing it, or setting the value it already has, is reported as
      // well.
      needs_restart = key->takes_effect == TakesEffect::at_next_start;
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
  // All or nothing: a body with one valid and one refused member yields one error and no edits.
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
  // Only the names go to the log, as in "api_key, service", so no secret value ends up there.
  std::string names;
  for (const auto& edit : change.edits) {
    names += (names.empty() ? "" : ", ") + edit.first;
  }
  std::shared_ptr<const Settings> saved;
  try {
    saved = save_settings(
        agent,
        [&](Settings& settings) {
          // Touches only the keys named in the change; everything else in the mapping passed in
          // keeps its value.
          for (const auto& [name, value] : change.edits) {
            if (value) {
              settings.set(name, *value);
            } else {
              settings.erase(name);
            }
          }
        },
        [&] { logger().info("Settings saved: {}", names); });
  } catch (const SettingsSaveRefused& refused) {
    // The change as a whole: each of its keys is told why.
    JsonObject errors;
    // The refusal concerns the whole save, but the page expects errors by key, so each edited key
    // carries the same reason.
    for (const auto& edit : change.edits) {
      errors.set(edit.first, refused.what());
    }
    return JsonObject{{"ok", false}, {"errors", std::move(errors)}};
  }
  JsonArray restart_needed;
  for (const std::string& name : change.restart_needed) {
    restart_needed.push_back(Json(name));
  }
  // Built from the mapping the save returned, not from a fresh read of the agent, so a later
  // change by another thread cannot slip into this answer.
  return JsonObject{{"ok", true},
                    {"settings", settings_answer(*saved, start_at_login)},
                    {"restart_needed", std::move(restart_needed)}};
}

}  // namespace zarvo
