/*
 * Puts a verdict's flagged members into words and JSON. explain_anomaly builds the sentence from
 * rounded figures, units and the time span of the usual range; flagged_entry_json adds the
 * unrounded numbers to it; grow_spell merges such entries into one that keeps the peaks of several
 * readings. Unflagged members are skipped throughout.
 */
#include "anomaly/anomaly_explanation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zarvo {

namespace {

struct UnitRule {
  std::string_view suffix;
  std::string_view unit;
};

constexpr UnitRule kUnitRules[] = {
    {"_percent", "%"}, {"_mb", "MB"}, {"_ms", "ms"}, {"_secs_left", "s"}};

// Three significant figures, never an exponent: "94.2", "3", "0.0125", "12300".
std::string figure(double value) {
  // Zero has no logarithm and a non-finite value no magnitude to cast, so both leave early. The
  // literal 0.0 also drops the sign of a negative zero.
  if (value == 0 || !std::isfinite(value)) {
    return fmt::format("{}", value == 0 ? 0.0 : value);
  }
  const int magnitude = static_cast<int>(std::floor(std::log10(std::abs(value))));
  // For 0.0125 the magnitude is -2, which gives 4 decimals; for 94.2 it is 1, which gives 1.
  const int decimals = std::clamp(2 - magnitude, 0, 12);
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Zeros are cut only behind a decimal point: 3.00 becomes 3, but 300 must not.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
      text.pop_back();
    }
  }
  return text;
}

std::string with_unit(const std::string& text, std::string_view unit) {
  return unit.empty() ? text : text + " " + std::string(unit);
}

std::string span_text(double seconds) {
  // From 3540 seconds on the text says an hour, so "60 minutes" never appears. Below that, 90
  // seconds round to 2 minutes, while 89 stay seconds.
  if (seconds >= 3600 - 60) {
    return "the last hour";
  }
  const long minutes = std::lround(seconds / 60);
  if (minutes >= 2) {
    return fmt::format("the last {} minutes", minutes);
  }
  return fmt::format("the last {} seconds", std::max(1L, std::lround(seconds)));
}

}  // namespace

// The first match wins, so a name starting with temp_ is a temperature whatever its ending. An
// empty result means that no unit is printed.
std::string_view member_unit(std::string_view name) {
  if (is_counter_member(name)) {
    return "B/s";
  }
  if (name.starts_with("temp_")) {
    return "°C";
  }
  for (const UnitRule& rule : kUnitRules) {
    if (name.ends_with(rule.suffix)) {
      return rule.unit;
    }
  }
  return {};
}

std::string explain_anomaly(const ReadingVerdict& verdict) {
  std::string text;
  for (const MemberAnomaly& member : verdict.members) {
    if (!member.flagged) {
      continue;
    }
    const std::string_view unit = member_unit(member.name);
    if (!text.empty()) {
      text += "; ";
    }
    text += member.name + " " + with_unit(figure(member.value), unit);
    if (member.usual) {
      const std::string low = figure(member.usual->low);
      // The bounds are compared as rounded text, so a range too narrow to show prints as one
      // figure, not as "20-20".
      const std::string high = figure(member.usual->high);
      text += ", usual " + with_unit(low == high ? low : low + "-" + high, unit) + " over " +
              span_text(member.usual->span);
    }
  }
  return text;
}

JsonObject flagged_entry_json(const ReadingVerdict& verdict) {
  JsonObject members;
  for (const MemberAnomaly& member : verdict.members) {
    if (!member.flagged) {
      continue;
    }
    members.set(member.name,
                JsonObject{{"value", member.value},
                           {"usual_low", member.usual ? Json(member.usual->low) : Json()},
                           {"usual_high", member.usual ? Json(member.usual->high) : Json()},
                           {"score", member.score}});
  }
  return JsonObject{{"time", verdict.time},
                    {"score", verdict.score},
                    {"members", std::move(members)},
                    {"explanation", explain_anomaly(verdict)}};
}

// The spell must already have the members, score and explanation layout of flagged_entry_json, as
// the lookups are not checked for null.
void grow_spell(JsonObject& spell, const ReadingVerdict& verdict) {
  JsonObject entry = flagged_entry_json(verdict);
  JsonObject& members = spell.find("members")->as_object();
  for (const auto& [name, member] : entry.find("members")->as_object()) {
    // Each member keeps its own highest score, and on a tie the earlier entry stays.
    const Json* kept = members.find(name);
    if (kept == nullptr || kept->as_object().find("score")->number_as_real() <
                               member.as_object().find("score")->number_as_real()) {
      members.set(name, member);
    }
  }
  // The explanation changes only together with the score, so it describes the peak reading and may
  // name fewer members than the spell holds.
  if (verdict.score > spell.find("score")->number_as_real()) {
    spell.set("score", verdict.score);
    spell.set("explanation", *entry.find("explanation"));
  }
}

}  // namespace zarvo
