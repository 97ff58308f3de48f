/*
 * Turns each reading into a verdict by passing its numeric members, counters first converted to
 * rates, to one detector per name. observe drives this: member_value supplies the number, the
 * member's detector scores and learns it, and a final sweep ages the members that gave no value.
 * The round number ties the two passes together, as a member whose round is not the current one
 * was absent. to_json and from_json carry the members across a restart, but neither the counts
 * before nor the round.
 */
#include "anomaly/anomaly_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zarvo {

namespace {

constexpr std::array<std::string_view, 2> kCounterMembers{"net_bytes_sent", "net_bytes_recv"};
constexpr int kStateVersion = 1;

}  // namespace

bool is_counter_member(std::string_view name) {
  return std::find(kCounterMembers.begin(), kCounterMembers.end(), name) != kCounterMembers.end();
}

AnomalyDetector::AnomalyDetector(double threshold) : m_threshold(threshold) {}

std::optional<double> AnomalyDetector::member_value(double time, std::string_view name,
                                                    const Json& value) {
  if (!value.is_number()) {
    return std::nullopt;
  }
  const double number = value.number_as_real();
  if (!is_counter_member(name)) {
    return number;
  }
  // A rate needs the count before; a count that went down (a restart of the
  // counting, a changed interface) starts again from this one.
  auto before = m_counters.find(name);
  if (before == m_counters.end()) {
    m_counters.emplace(std::string(name), CounterBefore{time, number});
    return std::nullopt;
  }
  const CounterBefore previous = before->second;
  // The new count is stored before the checks, so even a refused pair leaves a fresh starting
  // point. After 1000 at time 10, a count of 3000 at time 12 gives 2000 / 2 = 1000 per second.
  before->second = CounterBefore{time, number};
  // Equal times would divide by zero. Written as a negation, the test also refuses a time that is
  // not a number.
  if (!(time > previous.time) || number < previous.count) {
    return std::nullopt;
  }
  return (number - previous.count) / (time - previous.time);
}

ReadingVerdict AnomalyDetector::observe(double time, const JsonObject& reading) {
  ++m_round;
  ReadingVerdict verdict;
  verdict.time = time;
  for (const auto& [name, raw] : reading) {
    const std::optional<double> value = member_value(time, name, raw);
    // A skipped value leaves the member's round unchanged, so text, a non-finite number or a
    // counter without a rate counts as an absence in the sweep below.
    if (!value || !std::isfinite(*value)) {
      continue;
    }
    auto found = m_members.find(name);
    if (found == m_members.end()) {
      found = m_members.emplace(name, Member{}).first;
    }
    Member& member = found->second;
    // The detector is told of the gap before it sees the new value, so that it refills first.
    if (member.absent > 0) {
      member.detector.resume();
      member.absent = 0;
    }
    member.round = m_round;
    // Learning is read before and after observe, because only the change between the two marks the
    // end of a warm-up.
    const bool was_learning = member.detector.learning();
    const MemberVerdict scored = member.detector.observe(time, *value, m_threshold);
    verdict.warmed_up |= was_learning && !member.detector.learning();
    if (!scored.tested) {
      continue;
    }
    // A score equal to the threshold is flagged.
    MemberAnomaly anomaly{name, *value, scored.score, scored.score >= m_threshold, std::nullopt};
    if (anomaly.flagged) {
      anomaly.usual = member.detector.usual_range(time);
      verdict.flagged = true;
    }
    verdict.score = std::max(verdict.score, scored.score);
    verdict.members.push_back(std::move(anomaly));
  }
  for (auto member = m_members.begin(); member != m_members.end();) {
    // The count goes up only for members not seen this round. An absence count of 3600 is still
    // kept and the next missing reading erases the member, which matches the range from_json
    // accepts.
    if (member->second.round != m_round && ++member->second.absent > kForgetAfter) {
      member = m_members.erase(member);
    } else {
      ++member;
    }
  }
  return verdict;
}

std::vector<std::string> AnomalyDetector::learning() const {
  std::vector<std::string> names;
  for (const auto& [name, member] : m_members) {
    if (member.detector.learning()) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

Json AnomalyDetector::to_json() const {
  // Sorted, so that one state always gives one text.
  std::vector<const ByName<Member>::value_type*> members;
  for (const auto& entry : m_members) {
    members.push_back(&entry);
  }
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  JsonObject member_states;
  for (const auto* entry : members) {
    member_states.set(entry->first,
                      JsonObject{{"absent", static_cast<long long>(entry->second.absent)},
                                 {"detector", entry->second.detector.to_json()}});
  }
  return JsonObject{{"version", kStateVersion}, {"members", std::move(member_states)}};
}

// One bad member refuses the whole state, so the caller never gets a partly restored detector.
std::optional<AnomalyDetector> AnomalyDetector::from_json(const Json& state, double threshold) {
  if (!state.is_object()) {
    return std::nullopt;
  }
  const JsonObject& object = state.as_object();
  const Json* version = object.find("version");
  const Json* members = object.find("members");
  if (version == nullptr || *version != Json(kStateVersion) || members == nullptr ||
      !members->is_object()) {
    return std::nullopt;
  }
  AnomalyDetector detector(threshold);
  for (const auto& [name, member_state] : members->as_object()) {
    const Json* absent =
        member_state.is_object() ? member_state.as_object().find("absent") : nullptr;
    const Json* saved =
        member_state.is_object() ? member_state.as_object().find("detector") : nullptr;
    // The upper bound also makes the later cast to uint32_t lossless.
    if (absent == nullptr || absent->kind() != Json::Kind::integer || absent->as_integer() < 0 ||
        absent->as_integer() > kForgetAfter || saved == nullptr) {
      return std::nullopt;
    }
    std::optional<MemberDetector> restored = MemberDetector::from_json(*saved);
    if (!restored) {
      return std::nullopt;
    }
    // The time between the save and the next reading is a gap like any other.
    restored->resume();
    // Round 0 is never current, since observe raises m_round to 1 first. A restored member missing
    // from the first reading is therefore counted as absent.
    detector.m_members.emplace(
        name, Member{std::move(*restored), static_cast<uint32_t>(absent->as_integer()), 0});
  }
  return detector;
}

}  // namespace zarvo
