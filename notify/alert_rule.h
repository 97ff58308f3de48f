// Alert rules: when a reading or an inference answer deserves a desktop
// notification. The settings hold one rule text per key (alert_1, alert_2,
// ...; see alert_settings.h).
//
// The text of a rule:   SOURCE TEST [for N s]
//
//   SOURCE  inference.PATH   a member of the inference answer; PATH is dotted
//                            for nested members: inference.detail.zone
//           inference error  the answer is an error object (it has a member
//                            "error"); takes no TEST, or is true / is false
//           anomaly          the reading's anomaly score (0..1, the device's own
//                            detector); anomaly.NAME the score of its member NAME
//           NAME             a member of the reading: cpu_percent, ch3;
//                            dotted for nested members (a member whose own
//                            name holds the dots is found first); or a name
//                            that stands for one (with_member_aliases)
//   TEST    is true          a boolean true, or a number other than zero
//           is false         a boolean false, or zero
//           equals TEXT      TEXT (the rest of the rule) is the member's text
//                            as it is, or its JSON text (true, null, [1, 2]);
//                            a number also equals a TEXT of the same value
//                            (5 equals 5.0)
//           above N          the member, a number or text in number form
//           below N          (see parse_real_text), is greater / less than N
//   for N s                  reading and anomaly sources only: the test holds
//                            on every reading for N seconds before the rule
//                            fires
//
// Words are separated by spaces or tabs; keywords (inference, error, anomaly,
// is, true, false, equals, above, below, for, s) may be in any letter case,
// member names may not. A member that is missing, or of a kind its test does
// not read, does not hold. Examples:
//
//   cpu_percent above 90 for 30 s
//   inference.anomaly is true
//   inference.label equals overheat
//   inference error
//   anomaly above 0.9 for 10 s
//   anomaly.temperature above 0.8
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zarvo {

enum class AlertSource { reading, inference, inference_error, anomaly };
enum class AlertTest { is_true, is_false, equals, above, below };

struct AlertRule {
  std::string text;  // as written, without white space at its ends; names the rule
  AlertSource source = AlertSource::reading;
  // The member's name or dotted path; empty for inference_error and for the
  // reading's anomaly score.
  std::string path;
  AlertTest test = AlertTest::is_true;
  std::string expected;                       // equals only
  double limit = 0;                           // above and below only
  std::chrono::duration<double> hold_for{0};  // reading sources only

  bool operator==(const AlertRule&) const = default;
};

// A rule, or why the text is none: one line, fit to stand beside the field.
struct ParsedAlertRule {
  std::optional<AlertRule> rule;
  std::string error;  // empty when `rule` is set
};

ParsedAlertRule parse_alert_rule(std::string_view text);

// Other names of reading members, name then member: a serial channel's name
// for its key ("temperature", "ch0").
using MemberAliases = std::vector<std::pair<std::string, std::string>>;

// `rule` reading the member an alias stands for, where its reading or
// anomaly source names one (anomaly.temperature reads anomaly.ch0); its text
// stays as written, and a rule naming the member itself is left as it is.
AlertRule with_member_aliases(AlertRule rule, const MemberAliases& aliases);

// The longest value text holding_value gives, in code points.
inline constexpr size_t kAlertValueLength = 200;

// Whether `rule` holds for `subject` (the reading for reading sources, the
// anomaly verdict as anomaly_alert_subject makes it for anomaly sources, else
// the inference answer, which callers give as an empty object when it is not
// an object): the text of the value that holds (text as it is, other values
// as JSON text, cut to kAlertValueLength code points; for inference error
// the error and its detail, "503: upstream down"), or nullopt. Time plays no
// part here: hold_for is the caller's.
std::optional<std::string> holding_value(const AlertRule& rule, const JsonObject& subject);

// What anomaly rules look at: {"score": the reading's, "members": {NAME: score}}.
JsonObject anomaly_alert_subject(double score, JsonObject member_scores);

}  // namespace zarvo
