/*
 * Turns a snapshot of the agent into a list of Prometheus samples, and that list into text.
 * metric_samples adds the state's own metrics first, then the numeric members of the latest
 * reading through add_reading, and last the node samples. SampleList collects them in that order
 * and holds the set of names already spoken for, so that a reading member with an arbitrary key
 * cannot take a reserved name or one used by an earlier member. reading_metric_samples runs the
 * reading part alone, with the same names and units.
 */
#include "http/metrics_text.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/number_text.h"

namespace zarvo {

namespace {

constexpr std::string_view kPrefix = "zarvo_";
constexpr std::string_view kTemperaturePrefix = "temp_";
constexpr std::string_view kTemperatureFamily = "zarvo_temperature_celsius";
constexpr std::string_view kChannelFamily = "zarvo_channel";

// The host reading's members as Prometheus wants them: base units (bytes,
// seconds) in the name and the value, and the byte totals as counters. Other
// members keep their own name and value and get a generic description.
struct KnownMember {
  std::string_view key;
  std::string_view metric;  // the name after "zarvo_"
  MetricType type;
  // The metric's value is the member's times 10^decimal_shift times multiplier.
  int decimal_shift;
  double multiplier;
  std::string_view help;
};
// A row does two jobs: it converts its member, and SampleList reserves its metric name even when
// the reading lacks the member. For mem_used_mb, 2.5 becomes 2.5 * 1048576 = 2621440 bytes; the ms
// rows move the decimal point three places instead of multiplying by 0.001.
constexpr KnownMember kKnownMembers[] = {
    {"cpu_percent", "cpu_percent", MetricType::gauge, 0, 1,
     "Processor use over the sampling window, in percent."},
    {"mem_percent", "mem_percent", MetricType::gauge, 0, 1, "Memory in use, in percent."},
    {"mem_used_mb", "mem_used_bytes", MetricType::gauge, 0, 1024 * 1024,
     "Memory in use, in bytes (measured in steps of 0.1 MiB)."},
    {"disk_percent", "disk_percent", MetricType::gauge, 0, 1,
     "Space in use on the root file system, in percent."},
    {"net_bytes_sent", "net_bytes_sent_total", MetricType::counter, 0, 1,
     "Bytes sent over all network interfaces since boot."},
    {"net_bytes_recv", "net_bytes_recv_total", MetricType::counter, 0, 1,
     "Bytes received over all network interfaces since boot."},
    {"battery_percent", "battery_percent", MetricType::gauge, 0, 1, "Battery charge, in percent."},
    {"battery_plugged", "battery_plugged", MetricType::gauge, 0, 1,
     "1 while the computer runs on mains power, else 0."},
    {"battery_secs_left", "battery_seconds_left", MetricType::gauge, 0, 1,
     "Estimated battery time left, in seconds."},
    {"disk_read_ms", "disk_read_seconds", MetricType::gauge, -3, 1,
     "Mean time of a disk read since boot, in seconds."},
    {"disk_write_ms", "disk_write_seconds", MetricType::gauge, -3, 1,
     "Mean time of a disk write since boot, in seconds."},
};

// The pointer leads into the constant table and stays valid for the whole run; nullptr means that
// the key gets the generic treatment.
const KnownMember* find_known(std::string_view key) {
  for (const KnownMember& member : kKnownMembers) {
    if (member.key == key) {
      return &member;
    }
  }
  return nullptr;
}

// The member's value in the metric's unit. A power of ten is applied to the
// decimal text, so that 0.42 ms gives 0.00042 s and not the product of binary
// fractions 0.00041999999999999996.
double converted(const Json& value, const KnownMember& member) {
  double number = value.number_as_real();
  // Infinity and NaN have no decimal digits to shift, so they go straight to the multiplication.
  if (member.decimal_shift != 0 && std::isfinite(number)) {
    std::string text = format_real(number);
    int exponent = member.decimal_shift;
    // The text may carry an exponent of its own, and strtod reads only one, so the two are added:
    // "1.5e-07" with a shift of -3 becomes "1.5e-10".
    if (const size_t e = text.find('e'); e != std::string::npos) {
      exponent += std::stoi(text.substr(e + 1));
      text.resize(e);
    }
    number = std::strtod((text + "e" + std::to_string(exponent)).c_str(), nullptr);
  }
  return number * member.multiplier;
}

// Every name the state's own metrics and the labelled reading families use,
// so that no other reading member can take one of them; the known members'
// names are added to these.
constexpr std::string_view kReservedNames[] = {
    "zarvo_info",
    "zarvo_up",
    "zarvo_paused",
    "zarvo_remote_write_samples_total",
    "zarvo_remote_write_failures_total",
    "zarvo_remote_write_last_success_timestamp_seconds",
    "zarvo_buffer_size",
    "zarvo_seconds_until_next",
    "zarvo_inference_errors_total",
    "zarvo_last_inference_timestamp_seconds",
    "zarvo_anomaly_score",
    "zarvo_anomaly_flag",
    kTemperatureFamily,
    kChannelFamily,
};

// Each byte outside the allowed set becomes one underscore, so a two-byte UTF-8 letter gives two.
// Different keys can end up alike, as "fan.speed" and "fan-speed" do; add_member then keeps the
// one that comes first. A leading digit does no harm because the caller puts kPrefix in front.
std::string sanitised_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += allowed ? c : '_';
  }
  return out;
}

// A double holds every integer only up to 2^53, so integers carry their exact digits as text
// beside the value. Empty text marks a real number.
struct SampleValue {
  double value = 0;
  std::string integer_text;  // as MetricSample's
};

template <typename Integer>
SampleValue whole(Integer value) {
  return {static_cast<double>(value), std::to_string(value)};
}

SampleValue real(double value) { return {value, {}}; }

// A number's sample value; integers beyond int64 keep all their digits.
std::optional<SampleValue> sample_value(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::integer:
      return whole(value.as_integer());
    case Json::Kind::big_integer:
      return SampleValue{value.number_as_real(), value.big_integer_text()};
    case Json::Kind::real:
      return real(value.as_real());
    // Text and the other kinds that are not numbers have no sample value, and add_reading passes
    // over them.
    default:
      return std::nullopt;
  }
}

// A setting's value as a label: text as it is, anything else as its JSON text.
std::string label_text(const Json& value) {
  return value.is_text() ? value.as_text() : to_json_text(value);
}

// "ch" needs at least one digit after it and nothing else: "ch1" and "ch12" count, "ch" and "ch1a"
// do not.
bool is_channel_key(std::string_view key) {
  if (key.size() < 3 || !key.starts_with("ch")) {
    return false;
  }
  for (char c : key.substr(2)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// There are two ways in. add takes a name without checking it, which the labelled families need
// because they repeat one name; its callers use fixed names. add_member is for names made from
// arbitrary keys and checks them against m_taken.
class SampleList {
 public:
  SampleList() {
    for (std::string_view name : kReservedNames) {
      m_taken.insert(std::string(name));
    }
    // Stored with the prefix, since add_member compares complete names.
    for (const KnownMember& member : kKnownMembers) {
      m_taken.insert(std::string(kPrefix) + std::string(member.metric));
    }
  }

  // A sample of the family `name`; the family's help and type are those of
  // its first sample.
  void add(std::string name, MetricType type, std::string help, SampleValue value,
           MetricLabels labels = {}) {
    m_samples.push_back(MetricSample{std::move(name), type, std::move(help), std::move(labels),
                                     value.value, std::move(value.integer_text)});
  }

  // An unlabelled reading member, unless its name is taken.
  void add_member(std::string name, std::string help, SampleValue value) {
    // insert copies the name, which is still needed below, and reports false if it was there
    // already; the later sample is then dropped and the first one stands.
    if (!m_taken.insert(name).second) {
      return;
    }
    add(std::move(name), MetricType::gauge, std::move(help), std::move(value));
  }

  // Callable only on an rvalue, so the caller has to write std::move and can see that the list is
  // spent afterwards.
  std::vector<MetricSample> take() && { return std::move(m_samples); }

 private:
  std::vector<MetricSample> m_samples;
  std::set<std::string> m_taken;
};

// The order of the tests decides where a member goes: sensor, channel, known member, then anything
// else. Only the last group can lose a sample to a taken name.
void add_reading(const JsonObject& reading, SampleList& samples) {
  for (const auto& [key, value] : reading) {
    std::optional<SampleValue> number = sample_value(value);
    if (!number) {
      continue;
    }
    // The size test keeps a bare "temp_" from giving an empty sensor label; it goes on to the
    // generic case. "temp_cpu_0" gives the label "cpu_0".
    if (key.size() > kTemperaturePrefix.size() && key.starts_with(kTemperaturePrefix)) {
      samples.add(std::string(kTemperatureFamily), MetricType::gauge,
                  "Temperature of a sensor, in degrees Celsius, by sensor group and index.",
                  std::move(*number), {{"sensor", key.substr(kTemperaturePrefix.size())}});
      continue;
    }
    if (is_channel_key(key)) {
      samples.add(std::string(kChannelFamily), MetricType::gauge,
                  "Number in a field of the serial instrument's latest line, by channel.",
                  std::move(*number), {{"channel", key}});
      continue;
    }
    // A member that needs no conversion keeps its sample as read, with its integer digits, so a
    // large byte counter loses nothing. A converted one becomes a plain real number.
    if (const KnownMember* known = find_known(key)) {
      // Reserved for this member, whose key is unique.
      samples.add(
          std::string(kPrefix) + std::string(known->metric), known->type, std::string(known->help),
          known->decimal_shift == 0 && known->multiplier == 1 ? std::move(*number)
                                                              : real(converted(value, *known)));
      continue;
    }
    // A key "up" would give "zarvo_up", which is reserved, so that member is left out. The help
    // text shows the key as it was before sanitising.
    samples.add_member(std::string(kPrefix) + sanitised_name(key),
                       "Member \"" + key + "\" of the latest reading.", std::move(*number));
  }
}

}  // namespace

std::vector<MetricSample> metric_samples(const MetricsSnapshot& snapshot) {
  SampleList samples;
  // The value is a constant 1; the information is in the labels.
  samples.add("zarvo_info", MetricType::gauge,
              "The agent's version, inference service and backend.", whole(1),
              {{"version", snapshot.version},
               {"service", label_text(snapshot.service)},
               {"backend", snapshot.backend}});
  samples.add("zarvo_up", MetricType::gauge, "1 while the worker is running, else 0.",
              whole(snapshot.running ? 1 : 0));
  samples.add("zarvo_paused", MetricType::gauge, "1 while sampling is paused, else 0.",
              whole(snapshot.paused ? 1 : 0));
  samples.add("zarvo_buffer_size", MetricType::gauge, "Readings taken since the last inference.",
              whole(snapshot.buffer_size));
  samples.add("zarvo_seconds_until_next", MetricType::gauge,
              "Seconds left until the next inference.", whole(snapshot.seconds_until_next));
  samples.add("zarvo_inference_errors_total", MetricType::counter,
              "Inference results since start that were errors.", whole(snapshot.inference_errors));
  // Left out until there is a result, since a 0 would read as a time in 1970.
  if (snapshot.last_inference_time) {
    samples.add("zarvo_last_inference_timestamp_seconds", MetricType::gauge,
                "Unix time of the newest inference result.", real(*snapshot.last_inference_time));
  }
  // Without a score the flags are left out too, so no flag of 0 suggests that a reading was
  // judged.
  if (snapshot.anomaly_score) {
    constexpr std::string_view kScoreHelp =
        "How unusual the newest reading is, 0 to 1, by this computer's own detector: the "
        "reading's without labels, each member's by member.";
    constexpr std::string_view kFlagHelp =
        "1 while the newest reading, or the member, is flagged as unusual, else 0.";
    samples.add("zarvo_anomaly_score", MetricType::gauge, std::string(kScoreHelp),
                real(*snapshot.anomaly_score));
    for (const MetricsSnapshot::MemberAnomaly& member : snapshot.anomaly_members) {
      samples.add("zarvo_anomaly_score", MetricType::gauge, std::string(kScoreHelp),
                  real(member.score), {{"member", member.member}});
    }
    samples.add("zarvo_anomaly_flag", MetricType::gauge, std::string(kFlagHelp),
                whole(snapshot.anomaly_flagged ? 1 : 0));
    // A second loop over the same members, because the Prometheus text format wants all the
    // samples of one family together; a single loop would mix scores and flags.
    for (const MetricsSnapshot::MemberAnomaly& member : snapshot.anomaly_members) {
      samples.add("zarvo_anomaly_flag", MetricType::gauge, std::string(kFlagHelp),
                  whole(member.flagged ? 1 : 0), {{"member", member.member}});
    }
  }
  if (snapshot.remote_write) {
    samples.add("zarvo_remote_write_samples_total", MetricType::counter,
                "Samples that the remote write receiver took.",
                whole(snapshot.remote_write->samples));
    samples.add("zarvo_remote_write_failures_total", MetricType::counter,
                "Remote write requests that failed, each attempt counted.",
                whole(snapshot.remote_write->failures));
    // The two counters appear as soon as there are remote write figures, while this time waits for
    // the first success.
    if (snapshot.remote_write->last_success_time) {
      samples.add("zarvo_remote_write_last_success_timestamp_seconds", MetricType::gauge,
                  "Unix time of the last request that the receiver took.",
                  real(*snapshot.remote_write->last_success_time));
    }
  }
  add_reading(snapshot.latest_reading, samples);
  std::vector<MetricSample> out = std::move(samples).take();
  // Copied rather than moved, since the snapshot is const, and placed after everything else with
  // names and labels unchanged.
  out.insert(out.end(), snapshot.node_samples.begin(), snapshot.node_samples.end());
  return out;
}

std::string metrics_text(const MetricsSnapshot& snapshot) {
  return metric_samples_text(metric_samples(snapshot));
}

// The state's metrics are not added here, yet their names stay reserved, so a member is named or
// dropped just as in metric_samples.
std::vector<MetricSample> reading_metric_samples(const JsonObject& reading) {
  SampleList samples;
  add_reading(reading, samples);
  return std::move(samples).take();
}

}  // namespace zarvo
