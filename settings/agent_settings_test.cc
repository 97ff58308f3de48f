/*
 * Feeds small settings mappings to read_agent_settings and compares the typed fields, the refusals
 * and, through a LogCapture, the lines that log_new_refusals writes. Many tests walk a table of
 * cases that set one key at a time, so a wrong result points at that key's row. Where the page
 * matters, the same value also goes to check_setting_from_page, which shows where the page takes
 * less than the reader. The tests build their own mappings and captures, so their order does not
 * matter.
 */
#include "settings/agent_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

using testing::LogCapture;

// Text for failure messages: a key that is absent reads "missing", which keeps it apart from a key
// that is present and holds null.
std::string label_of(const std::optional<Json>& setting) {
  return setting ? to_json_text(*setting) : "missing";
}

// With nullopt the mapping stays empty instead of holding null, because the reader treats the two
// differently: a missing history_days gives 30 silently, a null one gives 30 with a refusal.
Settings with(std::string_view key, const std::optional<Json>& setting) {
  return setting ? Settings{{std::string(key), *setting}} : Settings{};
}

TEST(AgentSettings, EveryDefaultPassesItsOwnRuleAndTheReaderAndThePage) {
  const AgentSettings defaults = read_agent_settings(Settings{});
  // GoogleTest evaluates the streamed text only when the check fails, that is when there is a
  // refusal, so front() is not called on an empty vector.
  EXPECT_TRUE(defaults.refused.empty()) << defaults.refused.front().description();
  for (const SettingKey& key : setting_keys()) {
    EXPECT_TRUE(key.convert(key, key.default_value)) << key.name;
    // Keys the page does not show in the open are checked through their conversion alone.
    if (key.shown_on_page) {
      EXPECT_EQ(check_setting_from_page(key, key.default_value).error, "") << key.name;
    }
  }
  EXPECT_EQ(defaults.api_url, "https://api.zarvo.example");
  EXPECT_EQ(defaults.api_url_as_written, Json(""));  // the state shows no address until a worker
  EXPECT_EQ(defaults.service, Json("voltmere"));
  EXPECT_EQ(defaults.backend, "psutil");
  EXPECT_EQ(defaults.sample_hz, 1.0);
  EXPECT_EQ(defaults.infer_interval, 300);
  EXPECT_EQ(defaults.serial_port, "/dev/ttyUSB0");
  EXPECT_EQ(defaults.serial_baud, 9600);
  EXPECT_EQ(defaults.serial_timeout, 2.0);
  EXPECT_EQ(defaults.history_days, 30);
  EXPECT_EQ(defaults.dashboard_port, 0);
}

TEST(AgentSettings, ReadersRulesAreKept) {
  // Values in unusual forms that the reader still takes. 2.9 is cut to 2, " +115_200 " loses its
  // blanks, sign and underscore to give 115200, true counts as 1.0 second, and false as a read
  // command means empty text. Both slashes at the end of the address go from api_url, while
  // api_url_as_written keeps them.
  const AgentSettings typed = read_agent_settings(Settings{
      {"api_key", 12345},
      {"api_url", "http://127.0.0.1:9//"},
      {"service", 7},
      {"infer_interval", 2.9},
      {"sample_hz", "0.5"},
      {"serial_baud", " +115_200 "},
      {"serial_timeout", true},
      {"serial_read_cmd", false},
      {"dashboard_port", "8080"},
  });
  EXPECT_TRUE(typed.refused.empty()) << typed.refused.front().description();
  EXPECT_EQ(typed.api_key, "12345");
  EXPECT_EQ(typed.api_url, "http://127.0.0.1:9");
  EXPECT_EQ(typed.api_url_as_written, Json("http://127.0.0.1:9//"));
  EXPECT_EQ(typed.service, Json(7));
  EXPECT_EQ(typed.infer_interval, 2);
  EXPECT_EQ(typed.sample_hz, 0.5);
  EXPECT_EQ(typed.serial_baud, 115200);
  EXPECT_EQ(typed.serial_timeout, 1.0);
  EXPECT_EQ(typed.serial_read_cmd, "");
  EXPECT_EQ(typed.dashboard_port, 8080);

  // An interval of 0 or below sends in every round: the reader takes it.
  for (const Json& interval : {Json(0), Json(-5)}) {
    // The field must equal the number given, so 0 stays 0 and -5 stays -5 instead of being raised
    // to a lowest value or replaced by 300.
    EXPECT_EQ(read_agent_settings(with("infer_interval", interval)).infer_interval,
              interval.as_integer());
  }
}

TEST(AgentSettings, ARefusedValueGivesTheDefaultAndItsDescription) {
  // Values at or just past a rule's edge: 0 readings a second is refused because the rate must be
  // above 0, and port 65536 is one more than a 16-bit port field can hold. The text '9600.0' is
  // refused although the JSON number 9600.0 is taken, since only real numbers are cut to whole
  // ones, not their text.
  const struct {
    const char* key;
    Json value;
    std::string description;
  } cases[] = {
      {"api_url", Json(5), "api_url must be text, not 5"},
      {"sample_hz", Json(0), "sample_hz must be a number of readings a second above 0, not 0"},
      {"serial_baud", Json("9600.0"), "serial_baud must be a whole number, not '9600.0'"},
      {"serial_port", Json(""), "serial_port must be the name of a port, not ''"},
      {"serial_read_cmd", Json(1), "serial_read_cmd must be text, not 1"},
      {"dashboard_port", Json(65536),
       "dashboard_port must be a TCP port number from 0 to 65535, not 65536"},
  };
  const AgentSettings defaults = read_agent_settings(Settings{});
  for (const auto& c : cases) {
    const AgentSettings typed = read_agent_settings(with(c.key, c.value));
    // An ASSERT, because the lines below call front(), which needs an entry to be there.
    ASSERT_EQ(typed.refused.size(), 1u) << c.key;
    // Compares addresses: refusal() points into the `refused` vector itself, so its result must
    // not outlive the settings it was asked of.
    EXPECT_EQ(typed.refusal(c.key), &typed.refused.front()) << c.key;
    EXPECT_EQ(typed.refused.front().description(), c.description);
    // All five fields are compared in every case, which shows both that the refused key fell back
    // to its default and that its neighbours were left alone.
    EXPECT_EQ(typed.api_url, defaults.api_url) << c.key;
    EXPECT_EQ(typed.sample_hz, defaults.sample_hz) << c.key;
    EXPECT_EQ(typed.serial_baud, defaults.serial_baud) << c.key;
    EXPECT_EQ(typed.serial_port, defaults.serial_port) << c.key;
    EXPECT_EQ(typed.dashboard_port, defaults.dashboard_port) << c.key;
  }
}

TEST(AgentSettings, HistoryDaysAWholeNumberUpToTenYearsElseTheDefaultWithAWarning) {
  const std::string warned =
      "[warning] Invalid history_days {}: it must be a whole number from 0 to 3650; using the "
      "default 30";
  // Both ends of the range are tried from each side: 0 and 3650 are taken, -1 and 3651 are
  // refused. " 1_0 " reads as 10 and 2.9 is cut to 2, both without a warning.
  const struct {
    std::optional<Json> setting;  // nullopt: the key is missing
    int64_t days;
    bool warns;
  } cases[] = {
      {std::nullopt, 30, false},
      {Json(0), 0, false},
      {Json(7), 7, false},
      {Json(3650), 3650, false},
      {Json(" 1_0 "), 10, false},
      {Json(2.9), 2, false},
      {Json(-1), 30, true},
      {Json(3651), 30, true},
      {Json("a week"), 30, true},
      {Json(), 30, true},
      {Json(JsonArray{Json(1)}), 30, true},
  };
  for (const auto& c : cases) {
    const std::string label = label_of(c.setting);
    // One capture for each case, so that a warning from an earlier case cannot satisfy a later
    // one. The pattern puts the level in brackets before the message, which is what the expected
    // text starts with.
    LogCapture log("[%l] %v");
    const AgentSettings typed = read_agent_settings(with("history_days", c.setting));
    // With no earlier settings to compare against, any refusal counts as new and is logged.
    log_new_refusals(typed, nullptr);
    EXPECT_EQ(typed.history_days, c.days) << label;
    if (c.warns) {
      // The pattern is a run-time string, so fmt needs fmt::runtime to accept it. Reading
      // *c.setting is valid here because the one case without a value expects no warning.
      EXPECT_TRUE(log.has(fmt::format(fmt::runtime(warned), to_json_text(*c.setting))))
          << label << "\n"
          << log.text();
    } else {
      EXPECT_EQ(log.text().find("[warning]"), std::string::npos) << label << "\n" << log.text();
    }
  }
}

TEST(AgentSettings, MetricsUsersSplitAtCommasWithoutBlanksOrEmptyNames) {
  using Names = std::vector<std::string>;
  // Blanks are trimmed around a name but kept inside it, so "a b" stays one name. Pieces with
  // nothing left are dropped: " , ," gives no names at all. A number becomes its text, 110 giving
  // "110", and null counts as empty.
  const struct {
    std::optional<Json> setting;  // nullopt: the key is missing
    Names names;
  } cases[] = {
      {std::nullopt, {}},
      {Json(nullptr), {}},
      {Json(""), {}},
      {Json(" , ,"), {}},
      {Json("prometheus"), {"prometheus"}},
      {Json(" prometheus ,\tnode-exporter,,nobody "), {"prometheus", "node-exporter", "nobody"}},
      {Json("a b"), {"a b"}},  // no user is called so, which the server reports
      {Json(110), {"110"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_agent_settings(with("metrics_users", c.setting)).metrics_users, c.names)
        << label_of(c.setting);
  }
}

TEST(AgentSettings, RemoteWriteIsOffUnlessAnAddressIsGivenAndItsValuesAreChecked) {
  const AgentSettings defaults = read_agent_settings(Settings{});
  EXPECT_EQ(defaults.remote_write_url, "");
  EXPECT_EQ(defaults.remote_write_interval, 15);
  EXPECT_TRUE(defaults.remote_write_labels.empty());
  EXPECT_EQ(defaults.remote_write_token, "");
  EXPECT_EQ(defaults.remote_write_backfill_hours, 24);

  // The interval comes as text and is still read as 30. A backfill of 0 hours is a valid setting,
  // not a refusal.
  const AgentSettings typed = read_agent_settings(Settings{
      {"remote_write_url", "http://central.lab:9090/api/v1/write"},
      {"remote_write_interval", "30"},
      {"remote_write_labels", "desktop=lab-07, room=b2"},
      {"remote_write_token", "t0ken"},
      {"remote_write_backfill_hours", 0},
  });
  EXPECT_TRUE(typed.refused.empty()) << typed.refused.front().description();
  EXPECT_EQ(typed.remote_write_url, "http://central.lab:9090/api/v1/write");
  EXPECT_EQ(typed.remote_write_interval, 30);
  EXPECT_EQ(typed.remote_write_labels, (LabelPairs{{"desktop", "lab-07"}, {"room", "b2"}}));
  EXPECT_EQ(typed.remote_write_token, "t0ken");
  EXPECT_EQ(typed.remote_write_backfill_hours, 0);

  // An address needs its scheme, so "central.lab:9090" is refused. Labels fail when a pair has no
  // "=", when the name is __name__, which Prometheus reserves for the metric's name, or when a
  // name comes twice, as room does.
  const struct {
    const char* key;
    Json value;
  } refused[] = {
      {"remote_write_url", Json("central.lab:9090")},
      {"remote_write_url", Json(9090)},
      {"remote_write_interval", Json(0)},
      {"remote_write_interval", Json(3601)},
      {"remote_write_labels", Json("desktop")},
      {"remote_write_labels", Json("__name__=x")},
      {"remote_write_labels", Json("room=b2, room=b3")},
      {"remote_write_backfill_hours", Json(-1)},
      {"remote_write_backfill_hours", Json(721)},
  };
  for (const auto& c : refused) {
    const std::string label = std::string(c.key) + "=" + to_json_text(c.value);
    const AgentSettings read = read_agent_settings(with(c.key, c.value));
    EXPECT_NE(read.refusal(c.key), nullptr) << label;
    EXPECT_EQ(read.remote_write_url, "") << label;  // the default: no sending
  }
}

// The names of a serial instrument's channels: none by default; a bad value
// gives none, with one warning, and the page is told what is wrong with it.
TEST(AgentSettings, SerialChannelsNamedByTheSettingElseByTheirKeys) {
  EXPECT_TRUE(read_agent_settings(Settings{}).serial_channels.empty());
  // A null here counts as no channels and is not refused, unlike a null history_days.
  EXPECT_TRUE(read_agent_settings(with("serial_channels", Json())).refused.empty());
  // The empty piece between the commas still uses up number 1, so flow is channel 2. A name ends
  // at its first blank and the rest is the unit, blanks included: "flow l / min" gives "flow" and
  // "l / min".
  EXPECT_EQ(read_agent_settings(with("serial_channels", Json("temperature °C, , flow l / min")))
                .serial_channels,
            (SerialChannels{{0, "temperature", "°C"}, {2, "flow", "l / min"}}));

  LogCapture log("[%l] %v");
  const AgentSettings twice = read_agent_settings(with("serial_channels", Json("a, a")));
  EXPECT_TRUE(twice.serial_channels.empty());
  log_new_refusals(twice, nullptr);
  // Compares the whole log, so a second line would fail the test too. The fault found in the value
  // follows the rule after a colon.
  EXPECT_EQ(log.text(),
            "[warning] Invalid serial_channels \"a, a\": it must be channel names separated by "
            "commas, each with an optional unit (temperature °C, pressure kPa): the name a is given "
            "twice; using the default \"\"\n");

  const SettingKey& key = *find_setting_key("serial_channels");
  EXPECT_EQ(check_setting_from_page(key, Json("a, a")).error,
            "must be channel names separated by commas, each with an optional unit (temperature "
            "°C, pressure kPa): the name a is given twice");
  // A value that is not text has no fault of its own to tell, so the page gets the rule alone.
  EXPECT_EQ(check_setting_from_page(key, Json(5)).error,
            "must be channel names separated by commas, each with an optional unit (temperature "
            "°C, pressure kPa)");
  EXPECT_EQ(check_setting_from_page(key, Json("pressure kPa")).value, Json("pressure kPa"));
}

TEST(AgentSettings, NoRemoteWriteTokenIsRefusedSoNoneIsEverLogged) {
  LogCapture log("[%l] %v");
  // A refusal's log line carries the refused value, so the conversion has to take even numbers,
  // booleans, null and text with a blank. If one of these were refused, the token could end up in
  // the log.
  for (const Json& value : {Json(12345), Json(true), Json(nullptr), Json("se cret")}) {
    const AgentSettings typed = read_agent_settings(with("remote_write_token", value));
    EXPECT_EQ(typed.refusal("remote_write_token"), nullptr) << to_json_text(value);
    log_new_refusals(typed, nullptr);
  }
  EXPECT_EQ(read_agent_settings(with("remote_write_token", Json(12345))).remote_write_token,
            "12345");
  // One capture spans all the reads above, so a line from any of them would show here.
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(find_setting_key("remote_write_token")->shown_on_page);
}

TEST(AgentSettings, RefusalsAreLoggedAsEachKeySaysAndOnlyWhenNew) {
  LogCapture log("[%l] %v");
  // Three values are refused but two lines are expected. They come in the table's order, sample_hz
  // before infer_interval.
  const AgentSettings first = read_agent_settings(
      Settings{{"sample_hz", "fast"}, {"infer_interval", "5.5"}, {"api_url", 5}});
  log_new_refusals(first, nullptr);
  // api_url is reported by the worker that cannot start without it.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[error] Invalid sample_hz \"fast\": using the default 1",
                             "[error] Invalid infer_interval \"5.5\": using the default 300",
                         }));

  // The same key refused with the same value as in `first` adds no line. Below, -1 differs from
  // "fast" and is logged, which makes 2 + 0 + 1 = 3 lines.
  const AgentSettings same = read_agent_settings(Settings{{"sample_hz", "fast"}});
  log_new_refusals(same, &first);
  const AgentSettings other = read_agent_settings(Settings{{"sample_hz", -1}});
  log_new_refusals(other, &same);
  EXPECT_EQ(log.lines().size(), 3u) << log.text();
  EXPECT_EQ(log.lines().back(), "[error] Invalid sample_hz -1: using the default 1");
}

TEST(AgentSettings, ThePageRefusesMoreThanTheReader) {
  // value -> whether the reader takes it, whether the page does
  const struct {
    const char* key;
    // The port name with a NUL inside is built with its length, 10, because a plain literal would
    // end after "/dev/tty".
    Json value;
    bool reader_takes;
    bool page_takes;
  } cases[] = {
      {"infer_interval", Json(0), true, false},
      {"infer_interval", Json(2.9), true, false},
      {"infer_interval", Json("60"), true, true},
      {"serial_baud", Json(9600.0), true, false},
      {"serial_baud", Json(true), true, false},
      {"serial_baud", Json(4294967296), true, false},
      {"serial_timeout", Json(1e10), true, false},
      {"sample_hz", Json(true), true, false},
      {"sample_hz", Json(std::numeric_limits<double>::infinity()), false, false},
      {"api_url", Json("h.example"), true, false},
      {"service", Json(5), true, false},
      {"backend", Json("Serial"), true, false},
      {"serial_port", Json(std::string("/dev/tty\0x", 10)), true, false},
      {"serial_read_cmd", Json(0), true, false},
      {"history_days", Json(1.5), true, false},
      {"history_days", Json("3651"), false, false},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.key) + "=" + to_json_text(c.value);
    const SettingKey* key = find_setting_key(c.key);
    // An ASSERT, because the key is dereferenced below.
    ASSERT_NE(key, nullptr) << label;
    EXPECT_EQ(read_agent_settings(with(c.key, c.value)).refusal(c.key) == nullptr, c.reader_takes)
        << label;
    const PageCheckedSetting checked = check_setting_from_page(*key, c.value);
    EXPECT_EQ(checked.value.has_value(), c.page_takes) << label;
    // Exactly one of value and error is filled: a taken value leaves the error empty, a refused
    // one has a reason.
    EXPECT_EQ(checked.error.empty(), c.page_takes) << label;
  }
  // The page check hands back the converted value, so the text "60" is saved as a number, not as
  // text.
  EXPECT_EQ(check_setting_from_page(*find_setting_key("infer_interval"), Json("60")).value,
            Json(60));
  EXPECT_EQ(check_setting_from_page(*find_setting_key("serial_timeout"), Json("3")).value,
            Json(3.0));
}

}  // namespace
}  // namespace zarvo
