#include "http/metrics_text.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr std::string_view kPrefix = "zarvo_";
constexpr std::string_view kTemperaturePrefix = "temp_";
constexpr std::string_view kTemperatureFamily = "zarvo_temperature_celsius";
constexpr std::string_view kChannelFamily = "zarvo_channel";

struct Sample {
  std::string labels;  // "" or {name="value",...}
  std::string value;
};

struct Family {
  std::string name;
  std::string type;  // "gauge" or "counter"
  std::string help;
  std::vector<Sample> samples;
};

// The host reading's members as Prometheus wants them: base units (bytes,
// seconds) in the name and the value, and the byte totals as counters. Other
// members keep their own name and value and get a generic description.
struct KnownMember {
  std::string_view key;
  std::string_view metric;  // the name after "zarvo_"
  std::string_view type;
  // The metric's value is the member's times 10^decimal_shift times multiplier.
  int decimal_shift;
  double multiplier;
  std::string_view help;
};
constexpr KnownMember kKnownMembers[] = {
    {"cpu_percent", "cpu_percent", "gauge", 0, 1,
     "Processor use over the sampling window, in percent."},
    {"mem_percent", "mem_percent", "gauge", 0, 1, "Memory in use, in percent."},
    {"mem_used_mb", "mem_used_bytes", "gauge", 0, 1024 * 1024,
     "Memory in use, in bytes (measured in steps of 0.1 MiB)."},
    {"disk_percent", "disk_percent", "gauge", 0, 1,
     "Space in use on the root file system, in percent."},
    {"net_bytes_sent", "net_bytes_sent_total", "counter", 0, 1,
     "Bytes sent over all network interfaces since boot."},
    {"net_bytes_recv", "net_bytes_recv_total", "counter", 0, 1,
     "Bytes received over all network interfaces since boot."},
    {"battery_percent", "battery_percent", "gauge", 0, 1, "Battery charge, in percent."},
    {"battery_plugged", "battery_plugged", "gauge", 0, 1,
     "1 while the computer runs on mains power, else 0."},
    {"battery_secs_left", "battery_seconds_left", "gauge", 0, 1,
     "Estimated battery time left, in seconds."},
    {"disk_read_ms", "disk_read_seconds", "gauge", -3, 1,
     "Mean time of a disk read since boot, in seconds."},
    {"disk_write_ms", "disk_write_seconds", "gauge", -3, 1,
     "Mean time of a disk write since boot, in seconds."},
};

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
  if (member.decimal_shift != 0 && std::isfinite(number)) {
    std::string text = format_real(number);
    int exponent = member.decimal_shift;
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

// HELP text: backslash and line feed escaped.
std::string escaped_help(std::string_view text) {
  std::string out;
  for (char c : decode_utf8_lossy(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A label value: backslash, double quote and line feed escaped.
std::string escaped_label_value(std::string_view text) {
  std::string out;
  for (char c : decode_utf8_lossy(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string labels(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out = "{";
  for (const auto& [name, value] : pairs) {
    if (out.size() > 1) {
      out += ',';
    }
    out += name;
    out += "=\"";
    out += escaped_label_value(value);
    out += '"';
  }
  return out + "}";
}

std::string real_value(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  return format_real(value);
}

// A number's sample value; integers beyond int64 keep all their digits.
std::optional<std::string> sample_value(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::integer:
      return std::to_string(value.as_integer());
    case Json::Kind::big_integer:
      return value.big_integer_text();
    case Json::Kind::real:
      return real_value(value.as_real());
    default:
      return std::nullopt;
  }
}

// A setting's value as a label: text as it is, anything else as its JSON text.
std::string label_text(const Json& value) {
  return value.is_text() ? value.as_text() : to_json_text(value);
}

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

class FamilyList {
 public:
  FamilyList() {
    for (std::string_view name : kReservedNames) {
      m_taken.insert(std::string(name));
    }
    for (const KnownMember& member : kKnownMembers) {
      m_taken.insert(std::string(kPrefix) + std::string(member.metric));
    }
  }

  // A family of one unlabelled sample.
  void add_single(std::string name, std::string type, std::string help, std::string value) {
    m_families.push_back(
        Family{std::move(name), std::move(type), std::move(help), {Sample{"", std::move(value)}}});
  }

  // An unlabelled reading member, unless its name is taken.
  void add_member(std::string name, std::string type, std::string help, std::string value) {
    if (!m_taken.insert(name).second) {
      return;
    }
    add_single(std::move(name), std::move(type), std::move(help), std::move(value));
  }

  // A sample of a labelled family, which is added where its first sample appears.
  void add_labelled(std::string_view name, std::string_view help, std::string label_set,
                    std::string value) {
    for (Family& family : m_families) {
      if (family.name == name) {
        family.samples.push_back(Sample{std::move(label_set), std::move(value)});
        return;
      }
    }
    m_families.push_back(Family{std::string(name),
                                "gauge",
                                std::string(help),
                                {Sample{std::move(label_set), std::move(value)}}});
  }

  std::string text() const {
    std::string out;
    for (const Family& family : m_families) {
      out += "# HELP " + family.name + " " + escaped_help(family.help) + "\n";
      out += "# TYPE " + family.name + " " + family.type + "\n";
      for (const Sample& sample : family.samples) {
        out += family.name + sample.labels + " " + sample.value + "\n";
      }
    }
    return out;
  }

 private:
  std::vector<Family> m_families;
  std::set<std::string> m_taken;
};

void add_reading(const JsonObject& reading, FamilyList& families) {
  for (const auto& [key, value] : reading) {
    const std::optional<std::string> number = sample_value(value);
    if (!number) {
      continue;
    }
    if (key.size() > kTemperaturePrefix.size() && key.starts_with(kTemperaturePrefix)) {
      const std::string_view sensor = std::string_view(key).substr(kTemperaturePrefix.size());
      families.add_labelled(kTemperatureFamily,
                            "Temperature of a sensor, in degrees Celsius, by sensor group and "
                            "index.",
                            labels({{"sensor", sensor}}), *number);
      continue;
    }
    if (is_channel_key(key)) {
      families.add_labelled(kChannelFamily,
                            "Number in a field of the serial instrument's latest line, by "
                            "channel.",
                            labels({{"channel", key}}), *number);
      continue;
    }
    if (const KnownMember* known = find_known(key)) {
      // Reserved for this member, whose key is unique.
      families.add_single(std::string(kPrefix) + std::string(known->metric),
                          std::string(known->type), std::string(known->help),
                          known->decimal_shift == 0 && known->multiplier == 1
                              ? *number
                              : real_value(converted(value, *known)));
      continue;
    }
    families.add_member(std::string(kPrefix) + sanitised_name(key), "gauge",
                        "Member \"" + key + "\" of the latest reading.", *number);
  }
}

}  // namespace

std::string metrics_text(const MetricsSnapshot& snapshot) {
  FamilyList families;
  families.add_labelled("zarvo_info", "The agent's version, inference service and backend.",
                        labels({{"version", snapshot.version},
                                {"service", label_text(snapshot.service)},
                                {"backend", snapshot.backend}}),
                        "1");
  families.add_single("zarvo_up", "gauge", "1 while the worker is running, else 0.",
                      snapshot.running ? "1" : "0");
  families.add_single("zarvo_paused", "gauge", "1 while sampling is paused, else 0.",
                      snapshot.paused ? "1" : "0");
  families.add_single("zarvo_buffer_size", "gauge", "Readings taken since the last inference.",
                      std::to_string(snapshot.buffer_size));
  families.add_single("zarvo_seconds_until_next", "gauge",
                      "Seconds left until the next inference.",
                      std::to_string(snapshot.seconds_until_next));
  families.add_single("zarvo_inference_errors_total", "counter",
                      "Inference results since start that were errors.",
                      std::to_string(snapshot.inference_errors));
  if (snapshot.last_inference_time) {
    families.add_single("zarvo_last_inference_timestamp_seconds", "gauge",
                        "Unix time of the newest inference result.",
                        real_value(*snapshot.last_inference_time));
  }
  if (snapshot.anomaly_score) {
    constexpr std::string_view kScoreHelp =
        "How unusual the newest reading is, 0 to 1, by this computer's own detector: the "
        "reading's without labels, each member's by member.";
    constexpr std::string_view kFlagHelp =
        "1 while the newest reading, or the member, is flagged as unusual, else 0.";
    families.add_labelled("zarvo_anomaly_score", kScoreHelp, "",
                          real_value(*snapshot.anomaly_score));
    for (const MetricsSnapshot::MemberAnomaly& member : snapshot.anomaly_members) {
      families.add_labelled("zarvo_anomaly_score", kScoreHelp, labels({{"member", member.member}}),
                            real_value(member.score));
    }
    families.add_labelled("zarvo_anomaly_flag", kFlagHelp, "", snapshot.anomaly_flagged ? "1" : "0");
    for (const MetricsSnapshot::MemberAnomaly& member : snapshot.anomaly_members) {
      families.add_labelled("zarvo_anomaly_flag", kFlagHelp, labels({{"member", member.member}}),
                            member.flagged ? "1" : "0");
    }
  }
  if (snapshot.remote_write) {
    families.add_single("zarvo_remote_write_samples_total", "counter",
                        "Samples that the remote write receiver took.",
                        std::to_string(snapshot.remote_write->samples));
    families.add_single("zarvo_remote_write_failures_total", "counter",
                        "Remote write requests that failed, each attempt counted.",
                        std::to_string(snapshot.remote_write->failures));
    if (snapshot.remote_write->last_success_time) {
      families.add_single("zarvo_remote_write_last_success_timestamp_seconds", "gauge",
                          "Unix time of the last request that the receiver took.",
                          real_value(*snapshot.remote_write->last_success_time));
    }
  }
  add_reading(snapshot.latest_reading, families);
  return families.text() + metric_samples_text(snapshot.node_samples);
}

std::string reading_metrics_text(const JsonObject& reading) {
  FamilyList families;
  add_reading(reading, families);
  return families.text();
}

}  // namespace zarvo
