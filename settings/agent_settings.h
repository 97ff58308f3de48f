// The settings the program reads, typed. One table holds every key: its
// default (settings_defaults.h), kind, range, when a change takes effect and
// the function that converts and checks a value by that key's rule. The
// typed AgentSettings are made from a settings mapping by that table, so
// every reader of a key, and the page's check of a change, apply one rule.
//
// Adding a key: its default in settings_defaults.h, a field in AgentSettings,
// and one row in setting_keys() (agent_settings.cc) with its conversion (one
// of the shared ones there, or a function of its own) and its assignment.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/remote_write_labels.h"
#include "settings/serial_channels.h"
#include "settings/settings_types.h"

namespace zarvo {

// A value the table refused; the typed field then holds the key's default.
struct RefusedSetting {
  std::string key;
  Json value;
  std::string_view rule;  // "must be ...", the key's row's

  // "KEY must be ..., not VALUE" (text in single quotes), for a reader that
  // reports the refusal in its own way.
  std::string description() const;
};

struct AgentSettings {
  std::string api_key;  // a number or boolean as its text; null: empty
  std::string api_url;  // without "/" at its end
  // api_url as the mapping holds it, unchanged, or empty text when missing:
  // what the state shows until a worker publishes its own.
  Json api_url_as_written;
  Json service;         // any value, passed on as it is
  std::string backend;  // a name that is no backend is the worker's to report
  double sample_hz = 0;
  int64_t infer_interval = 0;  // 0 or below: every round sends
  std::string serial_port;
  int64_t serial_baud = 0;
  double serial_timeout = 0;
  std::string serial_read_cmd;  // empty: nothing is sent
  SerialChannels serial_channels;  // the named ones, by number
  uint16_t dashboard_port = 0;
  int64_t history_days = 0;
  std::vector<std::string> metrics_users;
  bool close_to_tray = false;
  bool start_hidden = false;
  bool local_detection = false;
  double anomaly_threshold = 0;
  bool sample_without_key = false;
  std::string remote_write_url;  // empty: off
  int64_t remote_write_interval = 0;
  LabelPairs remote_write_labels;
  std::string remote_write_token;  // a secret: never logged, shown masked
  int64_t remote_write_backfill_hours = 0;

  // What the table refused, in the table's order.
  std::vector<RefusedSetting> refused;
  // The refusal of `key`, or null when its value was taken.
  const RefusedSetting* refusal(std::string_view key) const;
};

// What a refused value does; the typed field holds the default in each case.
enum class WhenRefused {
  // Logged once at WARNING: "Invalid KEY VALUE: it RULE; using the default D".
  warn,
  // Logged once at ERROR: "Invalid KEY VALUE: using the default D" (the
  // sampling worker's rates, whose line has always been so).
  error,
  // Not logged here: its reader says so in its own way and does not go on
  // with the default (the worker does not start, start-up fails, a serial
  // reading carries the description).
  reader_reports,
};

enum class SettingKind { text, whole_number, real_number, truth, any };

enum class TakesEffect { after_save, at_next_start };

struct SettingKey;
// The key's conversion: the value as its reader takes it (a whole number as
// an integer, a real or its text as a number), or nullopt when the key's rule
// refuses it.
using ConvertSetting = std::optional<Json> (*)(const SettingKey& key, const Json& value);
// Puts a converted value into its field.
using AssignSetting = void (*)(const Json& converted, AgentSettings& settings);
// The page's own rule, where it refuses more than the reader does.
using PageAccepts = bool (*)(const Json& converted);
// What is wrong with a value the key's conversion refused, where the rule
// alone would leave the user searching ("the name x is given twice").
using DescribeFault = std::string (*)(const Json& refused);

// One row of the table. A row names the members that differ from these
// defaults: a number of any size, a change in force after the save's restart,
// a refusal that its reader reports, a key the page shows.
struct SettingKey {
  std::string_view name;
  Json default_value;  // from settings_defaults.h
  SettingKind kind;
  // The range the reader takes, for numbers.
  double lowest = -std::numeric_limits<double>::infinity();
  double highest = std::numeric_limits<double>::infinity();
  TakesEffect takes_effect = TakesEffect::after_save;
  WhenRefused when_refused = WhenRefused::reader_reports;
  std::string rule;  // why the reader refuses a value: "must be ..."
  ConvertSetting convert;
  AssignSetting assign;
  // false: the API key and the remote write token, which the page shows masked
  bool shown_on_page = true;
  // The page's own rule, where it refuses more than the reader does, and its
  // reason when that is not `rule`.
  PageAccepts page_accepts = nullptr;
  std::string page_rule = {};
  // Told after the rule, to the page and in the refusal's log line: "RULE: FAULT".
  DescribeFault describe_fault = nullptr;
};

// Every key the program reads, in the order the page shows them (the API
// key, shown apart, first).
const std::vector<SettingKey>& setting_keys();
const SettingKey* find_setting_key(std::string_view name);

// The typed settings of `settings`: each key converted by its row, its
// default where it is missing or refused. Logs nothing.
AgentSettings read_agent_settings(const Settings& settings);

// Logs the refusals of `now` that `before` (null: none) did not have with the
// same value, as each key's WhenRefused says.
void log_new_refusals(const AgentSettings& now, const AgentSettings* before);

// What the page may save for `key`: the value converted, or the reason it is
// refused. Stricter than the reader: a number must come as a JSON number or
// text (the reader would cut 9600.0 and count true as 1), text as text, and
// the page's own rule applies on top of the key's.
struct PageCheckedSetting {
  std::optional<Json> value;
  std::string error;
};
PageCheckedSetting check_setting_from_page(const SettingKey& key, const Json& value);

}  // namespace zarvo
