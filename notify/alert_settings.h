// The alert rules of the settings: one rule text per key alert_1, alert_2, ...
// Text per key suits both settings readers (the YAML reader and the line
// reader) and survives every save, which writes texts back as texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "notify/alert_rule.h"

namespace zarvo {

struct AlertRuleSetting {
  std::string key;  // alert_1, alert_2, ...
  std::optional<AlertRule> rule;
  std::string error;  // when `rule` is empty: why, one line
};

// Whether `key` names a rule: "alert_" and a whole number from 1 without
// leading zeros, at most 9 digits.
bool is_alert_rule_key(std::string_view key);

// The rule keys of `settings`, "alert_" and a whole number from 1 without
// leading zeros, in the order of their numbers (a gap ends nothing: alert_3
// counts without alert_2). A key whose value is empty text, or null, holds
// no rule and is left out; a value that is not text is an error.
std::vector<AlertRuleSetting> read_alert_settings(const JsonObject& settings);

// The usable rules of `settings`, each text once; logs every rule that is
// not usable at WARNING ("Alert rule alert_2 ignored: REASON").
std::vector<AlertRule> usable_alert_rules(const JsonObject& settings);

}  // namespace zarvo
