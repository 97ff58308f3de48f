/*
 * Turns loosely typed settings into the fields of AgentSettings and checks single values entered
 * on the page, both from one table of keys. A row's conversion either refuses a value or returns
 * it as Json in the form its assigner expects, and the assigner unpacks that without testing it
 * again, so the two must agree. Reading converts and assigns key by key, puts the default in place
 * of a refused value and notes the refusal, which the logging compares with the previous settings.
 * The page check uses the same conversions between two stricter tests, one of the value's kind and
 * one of the converted value.
 */
#include "settings/agent_settings.h"

#include <cmath>
#include <limits>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/number_text.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

// The most seconds between two inferences the page takes: every whole number
// up to it is exact as a real, as the page's script keeps numbers.
constexpr int64_t kLongestPageInterval = int64_t{1} << 53;

// --- Conversions shared by several keys.

std::optional<Json> any_value(const SettingKey&, const Json& value) { return value; }

// Refuses a number, a boolean or null instead of writing it out as text, which is where it differs
// from backend_name and secret_text.
std::optional<Json> text_only(const SettingKey&, const Json& value) {
  return value.is_text() ? std::optional<Json>(value) : std::nullopt;
}

// setting_to_integer within the key's range: 2.9 gives 2, "1_0" gives 10.
std::optional<Json> whole_number(const SettingKey& key, const Json& value) {
  const std::optional<int64_t> number = setting_to_integer(value);
  // The key's bounds are reals, so the integer is compared as one. Both bounds belong to the
  // range: with a lowest of 0, 0 passes and -1 is refused.
  if (!number || static_cast<double>(*number) < key.lowest ||
      static_cast<double>(*number) > key.highest) {
    return std::nullopt;
  }
  return Json(*number);
}

// setting_to_real within the key's range; a number keeps its own kind, so
// that 10 is saved as 10.
std::optional<Json> real_number(const SettingKey& key, const Json& value) {
  const std::optional<double> number = setting_to_real(value);
  // Both comparisons are false for a NaN, so this test does not stop one. sample_rate and the
  // conversion of anomaly_threshold add a "> 0" test, which does.
  if (!number || *number < key.lowest || *number > key.highest) {
    return std::nullopt;
  }
  // Text becomes a real here, while an integer stays an integer. assign_real copes with both, as
  // it reads through number_as_real.
  return value.is_number() ? value : Json(*number);
}

// setting_to_bool: true or false, or their text in any letter case.
std::optional<Json> truth_value(const SettingKey&, const Json& value) {
  const std::optional<bool> truth = setting_to_bool(value);
  // The inner Json matters: a false setting must come back as an optional that holds false, not as
  // an empty one, which would mean refusal.
  return truth ? std::optional<Json>(Json(*truth)) : std::nullopt;
}

// The field is a template argument, so each instance is a plain function that a table row can name
// in .assign. It needs a value that truth_value has already made a boolean.
template <bool AgentSettings::*field>
void assign_truth(const Json& converted, AgentSettings& settings) {
  settings.*field = converted.as_bool();
}

// --- Conversions of one key.

// The API key and the remote write token: any value counts as its text, so
// that none is refused and so none is ever shown in a refusal's line.
std::optional<Json> secret_text(const SettingKey&, const Json& value) {
  // Reading the settings therefore records no refusal for these keys. The page is stricter:
  // check_setting_from_page refuses anything but text for them before it gets here.
  return Json(api_key_text(&value));
}

// Readings a second: finite and above 0, or no round would wait sensibly.
std::optional<Json> sample_rate(const SettingKey& key, const Json& value) {
  std::optional<Json> number = real_number(key, value);
  // The key's lowest of 0 is inclusive, so real_number lets 0 itself through, and this is where it
  // is refused. Infinity and NaN stop here too.
  if (!number || !std::isfinite(number->number_as_real()) || !(number->number_as_real() > 0)) {
    return std::nullopt;
  }
  return number;
}

// Empty text is refused rather than read as "no port", so that read_agent_settings falls back to
// the default name.
std::optional<Json> port_name(const SettingKey&, const Json& value) {
  if (!value.is_text() || value.as_text().empty()) {
    return std::nullopt;
  }
  return value;
}

// Empty text, null, zero and false stand for "no command".
std::optional<Json> read_command(const SettingKey&, const Json& value) {
  // Tested before the kind, so that false or 0 becomes empty text instead of being refused for not
  // being text. A value that counts as true but is not text, such as 5, is refused below.
  if (!is_truthy(value)) {
    return Json("");
  }
  return value.is_text() ? std::optional<Json>(value) : std::nullopt;
}

// A missing key or null names nobody; another value counts as its text.
std::optional<Json> user_names(const SettingKey&, const Json& value) {
  // Null skips setting_to_text and becomes empty text, from which split_user_names makes an empty
  // list.
  return Json(value.is_null() ? std::string() : setting_to_text(value));
}

// Refuses nothing, not even a name no backend has. Only the page checks the name, through
// is_known_backend.
std::optional<Json> backend_name(const SettingKey&, const Json& value) {
  return Json(setting_to_text(value));
}

// Cuts the text at its commas, trims spaces and tabs around each name and drops names left empty:
// " ann, ,bob " gives "ann" and "bob". Blanks inside a name stay, and a name given twice is listed
// twice.
std::vector<std::string> split_user_names(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  // Equality is let in for empty text and for text ending in a comma. "ann," has size 4: the first
  // pass ends at comma 3 and sets start to 4, the second finds an empty name, drops it and sets
  // start to 5, which ends the loop.
  while (start <= text.size()) {
    // With no further comma, find returns npos, the largest size_t, and min turns that into the
    // end of the text.
    const size_t comma = std::min(text.find(',', start), text.size());
    std::string_view name = std::string_view(text).substr(start, comma - start);
    const size_t first = name.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      // The length counts both end characters: in " bob " the first is at 1 and the last at 3, so
      // 3 - 1 + 1 = 3 characters are kept.
      names.emplace_back(name.substr(first, name.find_last_not_of(" \t") - first + 1));
    }
    start = comma + 1;
  }
  return names;
}

// Empty text or null (an empty value in the file) names no channel.
std::optional<Json> channel_names(const SettingKey&, const Json& value) {
  // Null has to become text at this point, because the row's assigner parses the converted value's
  // text.
  if (value.is_null()) {
    return Json("");
  }
  // The kind is tested first, since as_text is meant for text. The parser returns either the
  // channels or a message about the fault; here the message only means refusal, and
  // channel_names_fault fetches its words.
  if (!value.is_text() ||
      std::holds_alternative<std::string>(parse_serial_channels(value.as_text()))) {
    return std::nullopt;
  }
  return value;
}

// Parses the refused text once more to get the parser's message, which a conversion has no way to
// return. An empty result means there is nothing to add, and callers then give the general rule
// alone.
std::string channel_names_fault(const Json& value) {
  if (!value.is_text()) {
    return {};
  }
  std::variant<SerialChannels, std::string> parsed = parse_serial_channels(value.as_text());
  const std::string* fault = std::get_if<std::string>(&parsed);
  return fault != nullptr ? *fault : std::string();
}

// Works like channel_names, with two differences: null is refused, and the row has no
// describe_fault, so the parser's message is dropped and only the row's rule is reported.
std::optional<Json> remote_write_label_text(const SettingKey&, const Json& value) {
  if (!value.is_text() ||
      std::holds_alternative<std::string>(parse_remote_write_labels(value.as_text()))) {
    return std::nullopt;
  }
  return value;
}

// --- The page's own rules.

bool is_web_address(const Json& value) {
  // The value must already be text. text_only sees to that for api_url, and remote_write_address
  // tests the kind before it calls.
  const std::string_view address = value.as_text();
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

// Empty (no sending) or an address the transport can take.
std::optional<Json> remote_write_address(const SettingKey&, const Json& value) {
  // The order of the tests counts: the kind comes before any use of the text, and empty text
  // passes before is_web_address, which would refuse it. Null is refused.
  if (!value.is_text() || (!value.as_text().empty() && !is_web_address(value))) {
    return std::nullopt;
  }
  return value;
}

// Compares exactly, letter case included. It runs on the result of backend_name, which is text
// whatever the value was.
bool is_known_backend(const Json& value) {
  return value.as_text() == HOST_BACKEND || value.as_text() == SERIAL_BACKEND;
}

// --- Fields.

template <auto Field>
void assign_text(const Json& converted, AgentSettings& settings) {
  // Relies on the row's conversion having returned text; text_only, secret_text, port_name and the
  // others paired with this assigner do.
  settings.*Field = converted.as_text();
}

// For rows converted by whole_number, whose result is an integer. Any limit on the number has to
// come from the row's bounds, as none is tested here.
template <auto Field>
void assign_whole(const Json& converted, AgentSettings& settings) {
  settings.*Field = converted.as_integer();
}

// number_as_real is needed rather than a read of a real only, because real_number hands an integer
// such as 10 through unchanged.
template <auto Field>
void assign_real(const Json& converted, AgentSettings& settings) {
  settings.*Field = converted.number_as_real();
}

// The quotes tell text from other kinds in a message: the text 10 is shown as '10', the number as
// 10.
std::string shown(const Json& value) {
  return value.is_text() ? "'" + value.as_text() + "'" : to_json_text(value);
}

}  // namespace

// Rules are worded to follow the key's name, so the parts read as one sentence: "sample_hz must be
// a number of readings a second above 0, not 0".
std::string RefusedSetting::description() const {
  return key + " " + std::string(rule) + ", not " + shown(value);
}

// Returns nullptr if the key's value was taken. The pointer leads into `refused`, so it lasts only
// as long as these settings and until that vector changes. A key has at most one entry, as reading
// visits each row once.
const RefusedSetting* AgentSettings::refusal(std::string_view key) const {
  for (const RefusedSetting& refused_setting : refused) {
    if (refused_setting.key == key) {
      return &refused_setting;
    }
  }
  return nullptr;
}

// The table is built on the first call and never changes afterwards, so pointers and references to
// its rows stay good for the rest of the program. Its order is also the order in which refusals
// are collected and logged.
const std::vector<SettingKey>& setting_keys() {
  using K = SettingKind;
  // A new row's default must pass the row's own conversion, because read_agent_settings uses that
  // result without testing it. Without page_accepts the page takes whatever converts, and without
  // page_rule it reports the general rule.
  static const std::vector<SettingKey> keys = {
      {.name = "api_key",
       .default_value = Json(DEFAULT_API_KEY),
       .kind = K::text,
       .rule = "must be text",
       .convert = secret_text,
       .assign = assign_text<&AgentSettings::api_key>,
       .shown_on_page = false},
      {.name = "api_url",
       .default_value = Json(DEFAULT_API_URL),
       .kind = K::text,
       .rule = "must be text",
       .convert = text_only,
       .assign =
           [](const Json& converted, AgentSettings& settings) {
             settings.api_url = converted.as_text();
             while (!settings.api_url.empty() && settings.api_url.back() == '/') {
               settings.api_url.pop_back();
             }
           },
       .page_accepts = is_web_address,
       .page_rule = "must be an http:// or https:// address"},
      {.name = "service",
       .default_value = Json(DEFAULT_SERVICE),
       .kind = K::any,
       .rule = "must be text",
       .convert = any_value,
       .assign = [](const Json& converted,
                    AgentSettings& settings) { settings.service = converted; },
       .page_accepts = [](const Json& converted) { return converted.is_text(); },
       .page_rule = "must be text"},
      {.name = "backend",
       .default_value = Json(DEFAULT_BACKEND),
       .kind = K::text,
       .rule = "must be text",
       .convert = backend_name,
       .assign = assign_text<&AgentSettings::backend>,
       .page_accepts = is_known_backend,
       .page_rule = "must be psutil or serial"},
      {.name = "sample_hz",
       .default_value = Json(DEFAULT_SAMPLE_HZ),
       .kind = K::real_number,
       .lowest = 0,
       .when_refused = WhenRefused::error,
       .rule = "must be a number of readings a second above 0",
       .convert = sample_rate,
       .assign = assign_real<&AgentSettings::sample_hz>},
      // The worker takes any whole number (0 or below sends every round); the
      // page asks for at least a second between two inferences.
      {.name = "infer_interval",
       .default_value = Json(DEFAULT_INFER_INTERVAL),
       .kind = K::whole_number,
       .when_refused = WhenRefused::error,
       .rule = "must be a whole number",
       .convert = whole_number,
       .assign = assign_whole<&AgentSettings::infer_interval>,
       .page_accepts =
           [](const Json& converted) {
             // Compared as integers, so the upper end is exact: 9007199254740992 passes and
             // 9007199254740993 does not. As reals the two would be equal.
             return converted.as_integer() >= 1 && converted.as_integer() <= kLongestPageInterval;
           },
       .page_rule =
           "must be a whole number of seconds from 1 to " + std::to_string(kLongestPageInterval)},
      // The serial keys are read on every round; the port itself refuses what
      // it cannot open, the page a name no system can open and speeds or
      // time-outs no port takes.
      {.name = "serial_port",
       .default_value = Json(DEFAULT_SERIAL_PORT),
       .kind = K::text,
       .rule = "must be the name of a port",
       .convert = port_name,
       .assign = assign_text<&AgentSettings::serial_port>,
       .page_accepts =
           [](const Json& converted) {
             // Text can hold a zero character, where a C string would end, so a system call would
             // see a shorter name than the one entered.
             return converted.as_text().find('\0') == std::string::npos;
           }},
      {.name = "serial_baud",
       .default_value = Json(DEFAULT_SERIAL_BAUD),
       .kind = K::whole_number,
       .rule = "must be a whole number",
       .convert = whole_number,
       .assign = assign_whole<&AgentSettings::serial_baud>,
       .page_accepts =
           [](const Json& converted) {
             return converted.as_integer() >= 1 && converted.as_integer() <= FASTEST_SERIAL_BAUD;
           },
       .page_rule = "must be a whole number of bits per second from 1 to " +
                    std::to_string(FASTEST_SERIAL_BAUD)},
      {.name = "serial_timeout",
       .default_value = Json(DEFAULT_SERIAL_TIMEOUT),
       .kind = K::real_number,
       .rule = "must be a number of seconds",
       .convert = real_number,
       .assign = assign_real<&AgentSettings::serial_timeout>,
       .page_accepts =
           [](const Json& converted) {
             // A NaN passes real_number but fails the first comparison here, so the page refuses
             // it.
             const double seconds = converted.number_as_real();
             return seconds >= 0 && seconds <= LONGEST_SERIAL_TIMEOUT_SECONDS;
           },
       .page_rule =
           "must be a number of seconds from 0 to " + format_real(LONGEST_SERIAL_TIMEOUT_SECONDS)},
      {.name = "serial_read_cmd",
       .default_value = Json(DEFAULT_SERIAL_READ_CMD),
       .kind = K::text,
       .rule = "must be text",
       .convert = read_command,
       .assign = assign_text<&AgentSettings::serial_read_cmd>},
      // Read by the page, the CSV and the alert rules at each use.
      {.name = "serial_channels",
       .default_value = Json(DEFAULT_SERIAL_CHANNELS),
       .kind = K::text,
       .when_refused = WhenRefused::warn,
       .rule = "must be channel names separated by commas, each with an optional unit "
               "(temperature °C, pressure kPa)",
       .convert = channel_names,
       .assign =
           [](const Json& converted, AgentSettings& settings) {
             // The converted value is still text, hence a second parse. std::get throws if the
             // parser reports a fault, so this depends on channel_names having tried the same
             // parser, and on the empty text it returns for null being accepted.
             settings.serial_channels =
                 std::get<SerialChannels>(parse_serial_channels(converted.as_text()));
           },
       .describe_fault = channel_names_fault},
      // Read once at start-up: a bad port fails the start.
      {.name = "dashboard_port",
       .default_value = Json(DEFAULT_DASHBOARD_PORT),
       .kind = K::whole_number,
       .lowest = 0,
       .highest = static_cast<double>(HIGHEST_TCP_PORT),
       .takes_effect = TakesEffect::at_next_start,
       .rule = "must be a TCP port number from 0 to " + std::to_string(HIGHEST_TCP_PORT),
       .convert = whole_number,
       .assign =
           [](const Json& converted, AgentSettings& settings) {
             // The range check in whole_number has to come first: the cast keeps only 16 bits and
             // would turn 65536 into 0.
             settings.dashboard_port = static_cast<uint16_t>(converted.as_integer());
           }},
      // Read when the history is opened at start-up.
      {.name = "history_days",
       .default_value = Json(DEFAULT_HISTORY_DAYS),
       .kind = K::whole_number,
       .lowest = 0,
       .highest = static_cast<double>(MOST_HISTORY_DAYS),
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be a whole number from 0 to " + std::to_string(MOST_HISTORY_DAYS),
       .convert = whole_number,
       .assign = assign_whole<&AgentSettings::history_days>},
      // Read when the server starts.
      {.name = "metrics_users",
       .default_value = Json(DEFAULT_METRICS_USERS),
       .kind = K::text,
       .takes_effect = TakesEffect::at_next_start,
       .rule = "must be user names separated by commas",
       .convert = user_names,
       .assign =
           [](const Json& converted, AgentSettings& settings) {
             settings.metrics_users = split_user_names(converted.as_text());
           }},
      // Read at the start, beside the status icon.
      {.name = "close_to_tray",
       .default_value = Json(DEFAULT_CLOSE_TO_TRAY),
       .kind = K::truth,
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be true or false",
       .convert = truth_value,
       .assign = assign_truth<&AgentSettings::close_to_tray>},
      {.name = "start_hidden",
       .default_value = Json(DEFAULT_START_HIDDEN),
       .kind = K::truth,
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be true or false",
       .convert = truth_value,
       .assign = assign_truth<&AgentSettings::start_hidden>},
      // Read when the sending starts, at start-up.
      {.name = "remote_write_url",
       .default_value = Json(DEFAULT_REMOTE_WRITE_URL),
       .kind = K::text,
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be empty or an http:// or https:// address",
       .convert = remote_write_address,
       .assign = assign_text<&AgentSettings::remote_write_url>},
      {.name = "remote_write_interval",
       .default_value = Json(DEFAULT_REMOTE_WRITE_INTERVAL),
       .kind = K::whole_number,
       .lowest = 1,
       .highest = static_cast<double>(LONGEST_REMOTE_WRITE_INTERVAL),
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be a whole number of seconds from 1 to " +
               std::to_string(LONGEST_REMOTE_WRITE_INTERVAL),
       .convert = whole_number,
       .assign = assign_whole<&AgentSettings::remote_write_interval>},
      {.name = "remote_write_labels",
       .default_value = Json(DEFAULT_REMOTE_WRITE_LABELS),
       .kind = K::text,
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be name=value pairs separated by commas, each name a label name (letters, "
               "digits and _, not first a digit, not beginning with __) given once",
       .convert = remote_write_label_text,
       .assign =
           [](const Json& converted, AgentSettings& settings) {
             // As with the channels, std::get throws on a fault, so remote_write_label_text must
             // go on using this same parser.
             settings.remote_write_labels =
                 std::get<LabelPairs>(parse_remote_write_labels(converted.as_text()));
           }},
      {.name = "remote_write_token",
       .default_value = Json(DEFAULT_REMOTE_WRITE_TOKEN),
       .kind = K::text,
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be text",
       .convert = secret_text,
       .assign = assign_text<&AgentSettings::remote_write_token>,
       .shown_on_page = false},
      {.name = "remote_write_backfill_hours",
       .default_value = Json(DEFAULT_REMOTE_WRITE_BACKFILL_HOURS),
       .kind = K::whole_number,
       .lowest = 0,
       .highest = static_cast<double>(MOST_REMOTE_WRITE_BACKFILL_HOURS),
       .takes_effect = TakesEffect::at_next_start,
       .when_refused = WhenRefused::warn,
       .rule = "must be a whole number of hours from 0 to " +
               std::to_string(MOST_REMOTE_WRITE_BACKFILL_HOURS),
       .convert = whole_number,
       .assign = assign_whole<&AgentSettings::remote_write_backfill_hours>},
      // Read by the workers with every reading.
      {.name = "local_detection",
       .default_value = Json(DEFAULT_LOCAL_DETECTION),
       .kind = K::truth,
       .when_refused = WhenRefused::warn,
       .rule = "must be true or false",
       .convert = truth_value,
       .assign = assign_truth<&AgentSettings::local_detection>},
      // 0 would flag every reading: above it, up to 1.
      {.name = "anomaly_threshold",
       .default_value = Json(DEFAULT_ANOMALY_THRESHOLD),
       .kind = K::real_number,
       .lowest = 0,
       .highest = 1,
       .when_refused = WhenRefused::warn,
       .rule = "must be a number above 0 and at most 1",
       .convert =
           [](const SettingKey& key, const Json& value) {
             std::optional<Json> number = real_number(key, value);
             // The row's bounds are inclusive, so 0 comes through real_number and is turned away
             // here, while 1 is kept.
             return number && number->number_as_real() > 0 ? number : std::nullopt;
           },
       .assign = assign_real<&AgentSettings::anomaly_threshold>},
      {.name = "sample_without_key",
       .default_value = Json(DEFAULT_SAMPLE_WITHOUT_KEY),
       .kind = K::truth,
       .when_refused = WhenRefused::warn,
       .rule = "must be true or false",
       .convert = truth_value,
       .assign = assign_truth<&AgentSettings::sample_without_key>},
  };
  return keys;
}

// The name must match exactly, letter case included. Returns nullptr for an unknown name;
// otherwise the pointer stays good, as the table never changes.
const SettingKey* find_setting_key(std::string_view name) {
  for (const SettingKey& key : setting_keys()) {
    if (name == key.name) {
      return &key;
    }
  }
  return nullptr;
}

AgentSettings read_agent_settings(const Settings& settings) {
  AgentSettings typed;
  for (const SettingKey& key : setting_keys()) {
    const Json* present = settings.find(key.name);
    // A default takes the same way through convert and assign as a written value, so both end up
    // in the same form.
    const Json& value = present != nullptr ? *present : key.default_value;
    std::optional<Json> converted = key.convert(key, value);
    if (!converted) {
      // Keeps the value as it was written, before the default replaces it, for the log and for
      // comparison with a later reading.
      typed.refused.push_back({std::string(key.name), value, key.rule});
      // This second result is used below without a test, so a default its own conversion refused
      // would leave an empty optional to be dereferenced.
      converted = key.convert(key, key.default_value);
    }
    key.assign(*converted, typed);
  }
  const Json* api_url = settings.find("api_url");
  typed.api_url_as_written = api_url != nullptr ? *api_url : Json("");
  return typed;
}

// `before` is the previous reading, or null if there is none, in which case every refusal counts
// as new.
void log_new_refusals(const AgentSettings& now, const AgentSettings* before) {
  for (const RefusedSetting& refused : now.refused) {
    const RefusedSetting* earlier = before != nullptr ? before->refusal(refused.key) : nullptr;
    // Both key and value must match for a refusal to be passed over. A bad value changed to
    // another bad one is logged again, and so is one that was put right in the reading before.
    if (earlier != nullptr && earlier->value == refused.value) {
      continue;
    }
    // Dereferenced without a test, because read_agent_settings takes the names of refused keys
    // from the same table.
    const SettingKey& key = *find_setting_key(refused.key);
    const std::string value = to_json_text(refused.value);
    const std::string fallback = to_json_text(key.default_value);
    if (key.when_refused == WhenRefused::warn) {
      const std::string fault =
          key.describe_fault != nullptr ? key.describe_fault(refused.value) : std::string();
      // The last two parts of the reason are the separator and the parser's message. Without a
      // message both are empty, and the rule runs straight on to the semicolon.
      logger().warn("Invalid {} {}: it {}{}{}; using the default {}", refused.key, value,
                    refused.rule, fault.empty() ? "" : ": ", fault, fallback);
    } else if (key.when_refused == WhenRefused::error) {
      // This line leaves out the rule. A key whose when_refused is neither warn nor error gets no
      // log line, though its refusal stays in `refused`.
      logger().error("Invalid {} {}: using the default {}", refused.key, value, fallback);
    }
  }
}

// Returns either the converted value with an empty reason, or no value with the reason to show. It
// assigns and saves nothing itself.
PageCheckedSetting check_setting_from_page(const SettingKey& key, const Json& value) {
  const std::string& reason = key.page_rule.empty() ? key.rule : key.page_rule;
  bool kind_taken = true;
  // The kind is tested before converting because conversions are lenient with values from the
  // file: whole_number would make 2 of the number 2.9, and read_command would make empty text of
  // false. Text is let through for every kind, and the conversion then decides whether it can be
  // read.
  switch (key.kind) {
    case SettingKind::whole_number:
      kind_taken = value.is_integer() || value.is_text();
      break;
    case SettingKind::real_number:
      kind_taken = value.is_number() || value.is_text();
      break;
    case SettingKind::text:
      kind_taken = value.is_text();
      break;
    case SettingKind::truth:
      kind_taken = value.is_bool() || value.is_text();
      break;
    // Leaves the decision to page_accepts: `service` converts whatever it is given and is then
    // refused there unless it is text.
    case SettingKind::any:
      break;
  }
  std::optional<Json> converted = kind_taken ? key.convert(key, value) : std::nullopt;
  // A value of the wrong kind gets the plain reason. The parser's message is sought only if the
  // conversion itself refused.
  if (!converted && kind_taken && key.describe_fault != nullptr) {
    if (const std::string fault = key.describe_fault(value); !fault.empty()) {
      return {std::nullopt, reason + ": " + fault};
    }
  }
  // page_accepts is given the converted value, never the raw one, and only if there is one. For
  // infer_interval, 0 converts well, as the worker allows it, and is refused at this point.
  if (!converted || (key.page_accepts != nullptr && !key.page_accepts(*converted))) {
    return {std::nullopt, reason};
  }
  return {std::move(converted), {}};
}

}  // namespace zarvo
