/*
 * Checks with gtest the text that GET /metrics serves, and the samples it is written from, against
 * literal expected values. A test builds a MetricsSnapshot, often through snapshot_with, passes it
 * to metrics_text and compares either the whole text or the sample lines that samples() picks out
 * of it. Two tests go beneath the text and look at metric_samples and reading_metric_samples
 * themselves. Order counts in these comparisons: the agent's own figures come first, then the
 * reading's members as the reading lists them, then the node samples. The tests share no state, so
 * each can run alone.
 */
#include "http/metrics_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/number_text.h"

namespace zarvo {
namespace {

// Gives the tests a running agent with fixed figures, so that only the reading varies. The members
// not named here keep their defaults: not paused, no inference errors, no newest result, no
// verdict, no node samples. Several expected texts repeat these values, so a change here must be
// made there too.
MetricsSnapshot snapshot_with(JsonObject reading) {
  return MetricsSnapshot{.version = "1.2.0",
                         .service = "voltmere",
                         .backend = "psutil",
                         .running = true,
                         .buffer_size = 3,
                         .seconds_until_next = 297,
                         .latest_reading = std::move(reading)};
}

// The sample lines of the text, without HELP and TYPE.
std::vector<std::string> samples(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // Relies on the last line ending in a newline too, as the exposition format demands: without
    // one, `end` would be npos and `end + 1` would wrap to 0, back to the start of the text.
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // HELP and TYPE lines both begin with "#", while a metric name cannot, so the first character
    // is enough to tell them apart.
    if (!line.starts_with("#")) {
      out.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

TEST(MetricsText, HostReadingWithTemperaturesAndBattery) {
  // The received total is 2^64 - 1, beyond int64_t, hence big_integer; its digits must come out
  // unrounded. The converted members work out as 3276.8 * 1048576 = 3435973836.8 bytes and 0.42 /
  // 1000 = 0.00042 seconds.
  JsonObject reading{
      {"cpu_percent", 12.5},      {"mem_percent", 41.0},
      {"mem_used_mb", 3276.8},    {"disk_percent", 63.2},
      {"net_bytes_sent", 123456}, {"net_bytes_recv", Json::big_integer("18446744073709551615")},
      {"temp_coretemp_0", 48.0},  {"temp_coretemp_1", 51.5},
      {"temp_acpitz_0", 27.8},    {"battery_percent", 87.0},
      {"battery_plugged", 1.0},   {"battery_secs_left", 5400.0},
      {"disk_read_ms", 0.42}};
  MetricsSnapshot snapshot = snapshot_with(std::move(reading));
  snapshot.inference_errors = 2;
  // Setting this is what brings in the timestamp family, which stands after the error count and
  // before the reading's first member.
  snapshot.last_inference_time = 1714566896.5;
  const std::string text = metrics_text(snapshot);

  // The one comparison of the complete text, so it also fixes the wording of the help, the place
  // of each HELP and TYPE pair and the final newline. The three temperatures share one pair
  // because they are one family told apart by label. Reals keep their fraction (41.0), integers
  // stay bare (123456).
  EXPECT_EQ(text,
            "# HELP zarvo_info The agent's version, inference service and backend.\n"
            "# TYPE zarvo_info gauge\n"
            "zarvo_info{version=\"1.2.0\",service=\"voltmere\",backend=\"psutil\"} 1\n"
            "# HELP zarvo_up 1 while the worker is running, else 0.\n"
            "# TYPE zarvo_up gauge\n"
            "zarvo_up 1\n"
            "# HELP zarvo_paused 1 while sampling is paused, else 0.\n"
            "# TYPE zarvo_paused gauge\n"
            "zarvo_paused 0\n"
            "# HELP zarvo_buffer_size Readings taken since the last inference.\n"
            "# TYPE zarvo_buffer_size gauge\n"
            "zarvo_buffer_size 3\n"
            "# HELP zarvo_seconds_until_next Seconds left until the next inference.\n"
            "# TYPE zarvo_seconds_until_next gauge\n"
            "zarvo_seconds_until_next 297\n"
            "# HELP zarvo_inference_errors_total Inference results since start that were "
            "errors.\n"
            "# TYPE zarvo_inference_errors_total counter\n"
            "zarvo_inference_errors_total 2\n"
            "# HELP zarvo_last_inference_timestamp_seconds Unix time of the newest inference "
            "result.\n"
            "# TYPE zarvo_last_inference_timestamp_seconds gauge\n"
            "zarvo_last_inference_timestamp_seconds 1714566896.5\n"
            "# HELP zarvo_cpu_percent Processor use over the sampling window, in percent.\n"
            "# TYPE zarvo_cpu_percent gauge\n"
            "zarvo_cpu_percent 12.5\n"
            "# HELP zarvo_mem_percent Memory in use, in percent.\n"
            "# TYPE zarvo_mem_percent gauge\n"
            "zarvo_mem_percent 41.0\n"
            "# HELP zarvo_mem_used_bytes Memory in use, in bytes (measured in steps of 0.1 "
            "MiB).\n"
            "# TYPE zarvo_mem_used_bytes gauge\n"
            "zarvo_mem_used_bytes 3435973836.8\n"
            "# HELP zarvo_disk_percent Space in use on the root file system, in percent.\n"
            "# TYPE zarvo_disk_percent gauge\n"
            "zarvo_disk_percent 63.2\n"
            "# HELP zarvo_net_bytes_sent_total Bytes sent over all network interfaces since "
            "boot.\n"
            "# TYPE zarvo_net_bytes_sent_total counter\n"
            "zarvo_net_bytes_sent_total 123456\n"
            "# HELP zarvo_net_bytes_recv_total Bytes received over all network interfaces since "
            "boot.\n"
            "# TYPE zarvo_net_bytes_recv_total counter\n"
            "zarvo_net_bytes_recv_total 18446744073709551615\n"
            "# HELP zarvo_temperature_celsius Temperature of a sensor, in degrees Celsius, by "
            "sensor group and index.\n"
            "# TYPE zarvo_temperature_celsius gauge\n"
            "zarvo_temperature_celsius{sensor=\"coretemp_0\"} 48.0\n"
            "zarvo_temperature_celsius{sensor=\"coretemp_1\"} 51.5\n"
            "zarvo_temperature_celsius{sensor=\"acpitz_0\"} 27.8\n"
            "# HELP zarvo_battery_percent Battery charge, in percent.\n"
            "# TYPE zarvo_battery_percent gauge\n"
            "zarvo_battery_percent 87.0\n"
            "# HELP zarvo_battery_plugged 1 while the computer runs on mains power, else 0.\n"
            "# TYPE zarvo_battery_plugged gauge\n"
            "zarvo_battery_plugged 1.0\n"
            "# HELP zarvo_battery_seconds_left Estimated battery time left, in seconds.\n"
            "# TYPE zarvo_battery_seconds_left gauge\n"
            "zarvo_battery_seconds_left 5400.0\n"
            "# HELP zarvo_disk_read_seconds Mean time of a disk read since boot, in seconds.\n"
            "# TYPE zarvo_disk_read_seconds gauge\n"
            "zarvo_disk_read_seconds 0.00042\n");
}

TEST(MetricsText, SerialReadingKeepsOnlyItsNumbers) {
  // Mixes channels with text members. "ch10" shows that a channel number may have more than one
  // digit, and its value that a negative number in exponent form passes through unchanged.
  MetricsSnapshot snapshot = snapshot_with(JsonObject{{"raw", "23.5, 48.2,OK"},
                                           {"ch0", 23.5},
                                                      {"ch1", 48.2},
                                                      {"ch2_raw", "OK"},
                                                      {"ch10", -1e-05},
                                                      {"serial_error", "read timed out"}});
  snapshot.backend = "serial";
  snapshot.running = false;
  snapshot.paused = true;
  const std::string text = metrics_text(snapshot);

  EXPECT_EQ(samples(text),
            (std::vector<std::string>{
                "zarvo_info{version=\"1.2.0\",service=\"voltmere\",backend=\"serial\"} 1",
                "zarvo_up 0",
                "zarvo_paused 1",
                "zarvo_buffer_size 3",
                "zarvo_seconds_until_next 297",
                "zarvo_inference_errors_total 0",
                "zarvo_channel{channel=\"ch0\"} 23.5",
                "zarvo_channel{channel=\"ch1\"} 48.2",
                "zarvo_channel{channel=\"ch10\"} -1e-05",
            }));
  // One HELP and one TYPE line for all channels, none for what was left out.
  EXPECT_NE(text.find("# TYPE zarvo_channel gauge\nzarvo_channel{channel=\"ch0\"} 23.5\n"
                      "zarvo_channel{channel=\"ch1\"} 48.2\n"),
            std::string::npos)
      << text;
  // Searches again from one character past the first HELP line; finding nothing means the family
  // was introduced once, not once per channel.
  EXPECT_EQ(text.find("# HELP zarvo_channel", text.find("# HELP zarvo_channel") + 1),
            std::string::npos)
      << text;
  // These search the whole text, help included, so a left-out member must not leave even a HELP
  // line behind. It also means that no help text shown here may contain the word "raw".
  EXPECT_EQ(text.find("raw"), std::string::npos) << text;
  EXPECT_EQ(text.find("serial_error"), std::string::npos) << text;
  // Before the first result the family is absent altogether, rather than shown with a time of 0.
  EXPECT_EQ(text.find("last_inference"), std::string::npos) << text;
}

TEST(MetricsText, AnomalyScoresOfTheReadingAndEachMember) {
  // The reading has a member named anomaly_score of its own, to compete with the verdict's family.
  // Both the snapshot with a verdict and the one without start from this same reading.
  const MetricsSnapshot without =
      snapshot_with(JsonObject{{"ch0", 23.5}, {"ch1", 48.2}, {"anomaly_score", 3}});
  MetricsSnapshot snapshot = without;
  snapshot.anomaly_score = 0.9;
  snapshot.anomaly_flagged = true;
  snapshot.anomaly_members = {{"ch0", 0.9, true}, {"ch1", 0.125, false}};
  const std::vector<std::string> shown = samples(metrics_text(snapshot));
  const auto first = std::find(shown.begin(), shown.end(), "zarvo_anomaly_score 0.9");
  ASSERT_LE(std::distance(first, shown.end()), static_cast<std::ptrdiff_t>(shown.size()));
  // If the line was not found, `first` is the end and the distance is 0, so the test stops here
  // before the copy below would read past the end. Six lines are expected: the reading's and two
  // members' scores, then the same three for the flag.
  ASSERT_GE(std::distance(first, shown.end()), 6);
  const std::vector<std::string> anomaly(first, first + 6);
  EXPECT_EQ(anomaly, (std::vector<std::string>{
                         "zarvo_anomaly_score 0.9",
                         "zarvo_anomaly_score{member=\"ch0\"} 0.9",
                         "zarvo_anomaly_score{member=\"ch1\"} 0.125",
                         "zarvo_anomaly_flag 1",
                         "zarvo_anomaly_flag{member=\"ch0\"} 1",
                         "zarvo_anomaly_flag{member=\"ch1\"} 0",
                     }));
  // A reading member of that name does not take the family's place.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "zarvo_anomaly_score 3"), 0);
  // Without a verdict (local detection off) there is no such family.
  for (const std::string& line : samples(metrics_text(without))) {
    // The name stays reserved even when there is no verdict: the reading's own anomaly_score of 3
    // must not appear here either.
    EXPECT_FALSE(line.starts_with("zarvo_anomaly_")) << line;
  }
}

TEST(MetricsText, LabelValuesAndHelpAreEscaped) {
  // The sensor name holds all three characters that a label value must escape: quote, backslash
  // and newline. The second member has a newline in its name, which becomes "_" in the metric name
  // but has to survive, escaped, in the help.
  MetricsSnapshot snapshot =
      snapshot_with(JsonObject{{"temp_a\"b\\c\nd_0", 30.0}, {"x\ny", 1}});
  snapshot.service = "my \"svc\"\\\n2";
  snapshot.backend = "caf\xc3\xa9\xff";  // UTF-8 kept, a malformed byte replaced
  const std::string text = metrics_text(snapshot);

  // The lone byte 0xff comes out as U+FFFD (the bytes ef bf bd), while the valid two-byte é before
  // it is untouched.
  EXPECT_NE(text.find("zarvo_info{version=\"1.2.0\",service=\"my \\\"svc\\\"\\\\\\n2\","
                      "backend=\"caf\xc3\xa9\xef\xbf\xbd\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("zarvo_temperature_celsius{sensor=\"a\\\"b\\\\c\\nd_0\"} 30.0\n"),
            std::string::npos)
      << text;
  // A member without a help text of its own is described by its original name. Help escapes differ
  // from label escapes: the newline becomes \n, but the quotes around the name stay plain.
  EXPECT_NE(text.find("# HELP zarvo_x_y Member \"x\\ny\" of the latest reading.\n"),
            std::string::npos)
      << text;
}

TEST(MetricsText, ReadingNamesAreSanitisedAndNeverTakeAnotherMetricsName) {
  const double inf = std::numeric_limits<double>::infinity();
  // Two rules decide a clash. Between ordinary members the first one wins, so 1200 is kept and
  // 1300 dropped. Names of the agent's own or converted metrics are reserved whatever the order:
  // net_bytes_sent_total comes before net_bytes_sent and still loses, and mem_used_bytes is
  // dropped although this reading has no mem_used_mb.
  JsonObject reading{{"fan-speed.rpm", 1200},
                     {"fan_speed_rpm", 1300},  // same name once sanitised: left out
                     {"up", 7},                // would be zarvo_up
                     {"paused", 7},            // would be zarvo_paused
                     {"mem_used_bytes", 8},    // the name of mem_used_mb's metric
                     {"temperature_celsius", 9},
                     {"channel", 9},
                     {"inference_errors_total", 9},
                     {"net_bytes_sent_total", 9},  // the counter's name
                     {"net_bytes_sent", 10},
                     {"ch", 5},     // not a channel: no number after "ch"
                     {"ch1x", 6},   // nor this
                     {"temp_", 4},  // no sensor name
                     {"ok", true},  // booleans are not numbers
                     {"list", JsonArray{1, 2}},
                     {"high", inf},
                     {"low", -inf},
                     {"gap", std::nan("")}};
  const std::string text = metrics_text(snapshot_with(std::move(reading)));

  // Names that only resemble a channel or a sensor are not dropped but become plain gauges, such
  // as zarvo_ch and zarvo_temp_. Infinities and NaN count as numbers and are written in the
  // format's own spelling.
  EXPECT_EQ(samples(text),
            (std::vector<std::string>{
                "zarvo_info{version=\"1.2.0\",service=\"voltmere\",backend=\"psutil\"} 1",
                "zarvo_up 1",
                "zarvo_paused 0",
                "zarvo_buffer_size 3",
                "zarvo_seconds_until_next 297",
                "zarvo_inference_errors_total 0",
                "zarvo_fan_speed_rpm 1200",
                "zarvo_net_bytes_sent_total 10",
                "zarvo_ch 5",
                "zarvo_ch1x 6",
                "zarvo_temp_ 4",
                "zarvo_high +Inf",
                "zarvo_low -Inf",
                "zarvo_gap NaN",
            }));
  // The value 10 directly after the counter's TYPE line shows that the sample came from
  // net_bytes_sent and not from the member with the value 9.
  EXPECT_NE(text.find("# TYPE zarvo_net_bytes_sent_total counter\nzarvo_net_bytes_sent_total 10\n"),
            std::string::npos)
      << text;
}

TEST(MetricsText, ConvertedUnitsKeepTheMembersDecimalDigits) {
  // Milliseconds are divided by 1000 and mebibytes multiplied by 1048576, with no stray binary
  // digits in the result: 1234.56 must give 1.23456. A converted value is written as a real even
  // when the member was an integer, so 2048 gives 2147483648.0 with its ".0".
  const struct {
    const char* key;
    Json value;
    std::string sample;
  } cases[] = {
      {"disk_read_ms", 0.42, "zarvo_disk_read_seconds 0.00042"},
      {"disk_write_ms", 1234.56, "zarvo_disk_write_seconds 1.23456"},
      {"disk_write_ms", 1e-05, "zarvo_disk_write_seconds 1e-08"},
      {"disk_read_ms", 3, "zarvo_disk_read_seconds 0.003"},
      {"disk_read_ms", std::nan(""), "zarvo_disk_read_seconds NaN"},
      {"mem_used_mb", 0.1, "zarvo_mem_used_bytes 104857.6"},
      {"mem_used_mb", 2048, "zarvo_mem_used_bytes 2147483648.0"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> got =
        samples(metrics_text(MetricsSnapshot{.latest_reading = JsonObject{{c.key, c.value}}}));
    // The reading has a single member and there are no node samples, so its metric is the last
    // line.
    EXPECT_EQ(got.back(), c.sample) << c.key << " " << c.sample;
  }
}

TEST(MetricsText, WithoutReadingOnlyTheAgentsOwnFiguresAreShown) {
  // A service that is not text is shown as its JSON text, here 5 as "5". Empty version and backend
  // still get their labels, so zarvo_info has the same label set in every snapshot.
  const std::string text = metrics_text(MetricsSnapshot{.service = 5, .inference_errors = 4});
  EXPECT_EQ(samples(text), (std::vector<std::string>{
                               "zarvo_info{version=\"\",service=\"5\",backend=\"\"} 1",
                               "zarvo_up 0",
                               "zarvo_paused 0",
                               "zarvo_buffer_size 0",
                               "zarvo_seconds_until_next 0",
                               "zarvo_inference_errors_total 4",
                           }));
}

// Remote write encodes the samples themselves: label values unescaped, values
// as numbers (an integer's nearest double beside its digits), node samples last.
TEST(MetricsText, SamplesHoldRawLabelsAndNumbers) {
  // One member that is converted and one integer too large for int64_t, to show what each leaves
  // in a sample's two value fields.
  MetricsSnapshot snapshot = snapshot_with(
      JsonObject{{"mem_used_mb", 100}, {"net_bytes_recv", Json::big_integer("18446744073709551615")}});
  snapshot.service = "a \"quoted\"\\ service\nline";
  snapshot.node_samples = {{.name = "node_load1", .help = "1m load average.", .value = 0.5}};
  std::vector<std::string> shown;
  for (const MetricSample& sample : metric_samples(snapshot)) {
    // Flattens a sample to name{label=value;} value digits. The labels are joined unescaped on
    // purpose, so that escaping done too early, before the text writer, would show up here.
    std::string line = sample.name + "{";
    for (const auto& [name, value] : sample.labels) {
      line += name + "=" + value + ";";
    }
    shown.push_back(line + "} " + format_real(sample.value) + " " + sample.integer_text);
  }
  // 2^64 - 1 has no exact double, so its value is the nearest one, 1.8446744073709552e+19, beside
  // the exact digits. A line ending in a space has an empty integer_text: the converted 100 *
  // 1048576 is a real, and the node sample was given no digits.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "zarvo_info{version=1.2.0;service=a \"quoted\"\\ service\nline;"
                       "backend=psutil;} 1.0 1",
                       "zarvo_up{} 1.0 1",
                       "zarvo_paused{} 0.0 0",
                       "zarvo_buffer_size{} 3.0 3",
                       "zarvo_seconds_until_next{} 297.0 297",
                       "zarvo_inference_errors_total{} 0.0 0",
                       "zarvo_mem_used_bytes{} 104857600.0 ",
                       "zarvo_net_bytes_recv_total{} 1.8446744073709552e+19 18446744073709551615",
                       "node_load1{} 0.5 ",
                   }));
}

// The history on disk holds readings only: their series without the program's own.
TEST(MetricsText, AReadingAloneGivesItsSeriesOnly) {
  std::vector<std::string> names;
  for (const MetricSample& sample :
       reading_metric_samples(JsonObject{{"cpu_percent", 1}, {"ch0", 2}, {"host", "pc"}})) {
    names.push_back(sample.name);
  }
  // The text member "host" gives no sample, and neither zarvo_info nor zarvo_up appears. A
  // channel's number is in its label, so the name alone is zarvo_channel.
  EXPECT_EQ(names, (std::vector<std::string>{"zarvo_cpu_percent", "zarvo_channel"}));
}

// The host's node samples follow the program's own, each family once with its
// HELP and TYPE, even where a reading member would spell a node name.
TEST(MetricsText, NodeSamplesFollowTheProgramsOwn) {
  // The prefix keeps the two apart: this member becomes zarvo_node_load1, so the node sample below
  // can keep the bare name.
  MetricsSnapshot snapshot = snapshot_with(JsonObject{{"node_load1", 9}});
  snapshot.node_samples = {
      {.name = "node_load1", .type = MetricType::gauge, .help = "1m load average.", .labels = {},
       .value = 0.5},
      {.name = "node_network_receive_bytes_total", .type = MetricType::counter,
       .help = "Network device statistic receive_bytes.", .labels = {{"device", "lo"}},
       .value = 7}};
  const std::string text = metrics_text(snapshot);
  const std::vector<std::string> lines = samples(text);
  // Guards the indexing below: the size is unsigned, so subtracting 3 from a smaller one would
  // wrap to a huge index.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "zarvo_node_load1 9");
  EXPECT_EQ(lines[lines.size() - 2], "node_load1 0.5");
  // The node sample carries only a double, so 7 is written as 7.0, whereas the reading's integer 9
  // above keeps its own text.
  EXPECT_EQ(lines.back(), "node_network_receive_bytes_total{device=\"lo\"} 7.0");
  EXPECT_NE(text.find("# TYPE node_network_receive_bytes_total counter\n"), std::string::npos);
}

}  // namespace
}  // namespace zarvo
