/*
 * Turns the numbered rule entries of a settings object into parsed rules. One key test,
 * rule_number, decides what counts as an entry for both the public key check and the reader. The
 * reader keeps broken entries with their error; usable_alert_rules runs on its result, logs the
 * broken ones and passes on the rest without repeats.
 */
#include "notify/alert_settings.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/log.h"

namespace zarvo {

namespace {

constexpr std::string_view kKeyPrefix = "alert_";

// The number of a rule key, or nullopt for any other key.
std::optional<uint64_t> rule_number(std::string_view key) {
  if (!key.starts_with(kKeyPrefix)) {
    return std::nullopt;
  }
  const std::string_view digits = key.substr(kKeyPrefix.size());
  // Nine digits cap the number at 999999999, so the sum below cannot overflow, and without leading
  // zeros no two keys share a number.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // For alert_12 the number goes 0, then 1, then 1 * 10 + 2 = 12.
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

}  // namespace

bool is_alert_rule_key(std::string_view key) { return rule_number(key).has_value(); }

std::vector<AlertRuleSetting> read_alert_settings(const JsonObject& settings) {
  std::vector<std::pair<uint64_t, AlertRuleSetting>> numbered;
  for (const auto& [key, value] : settings) {
    const std::optional<uint64_t> number = rule_number(key);
    if (!number || value.is_null() || (value.is_text() && value.as_text().empty())) {
      continue;
    }
    AlertRuleSetting setting{key, std::nullopt, {}};
    if (value.is_text()) {
      ParsedAlertRule parsed = parse_alert_rule(value.as_text());
      setting.rule = std::move(parsed.rule);
      setting.error = std::move(parsed.error);
    } else {
      setting.error = "the rule must be text";
    }
    numbered.emplace_back(*number, std::move(setting));
  }
  // By number, since text order would put alert_10 before alert_2.
  std::ranges::sort(numbered, {}, &std::pair<uint64_t, AlertRuleSetting>::first);
  std::vector<AlertRuleSetting> out;
  for (auto& [number, setting] : numbered) {
    out.push_back(std::move(setting));
  }
  return out;
}

std::vector<AlertRule> usable_alert_rules(const JsonObject& settings) {
  std::vector<AlertRule> rules;
  for (AlertRuleSetting& setting : read_alert_settings(settings)) {
    if (!setting.rule) {
      logger().warn("Alert rule {} ignored: {}", setting.key, setting.error);
      continue;
    }
    // Looks only at the rules kept so far, so of several equal texts the lowest-numbered stays.
    const bool repeated = std::ranges::any_of(
        rules, [&](const AlertRule& rule) { return rule.text == setting.rule->text; });
    if (!repeated) {
      rules.push_back(std::move(*setting.rule));
    }
  }
  return rules;
}

}  // namespace zarvo
