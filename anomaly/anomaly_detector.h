// Every numeric member of a reading scored for how unusual it is, one
// MemberDetector each, learned on the device from the readings themselves.
//
// Counters (the network byte counts) are scored as rates per second between
// two readings. A member seen for the first time starts its warm-up; one
// missing from a reading is scored again after a short refill, and forgotten
// when it has been missing from kForgetAfter readings in a row. The reading's
// score is its highest member score: one unusual member makes an unusual
// reading, however many others are quiet.
//
// Not thread-safe: one owner (the worker that publishes the readings) calls it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "anomaly/member_detector.h"
#include "common/json.h"

namespace zarvo {

struct MemberAnomaly {
  std::string name;
  double value = 0;  // a counter's rate per second
  double score = 0;
  bool flagged = false;
  std::optional<UsualRange> usual;  // given for flagged members
};

struct ReadingVerdict {
  double time = 0;
  double score = 0;  // the highest member score; 0 while every member learns
  bool flagged = false;
  // A member ended its warm-up with this reading: a moment worth saving the
  // state at, so that no kill after it brings the warm-up back.
  bool warmed_up = false;
  // The members scored in this reading, in its order; members still learning
  // or refilling after a gap are left out.
  std::vector<MemberAnomaly> members;
};

class AnomalyDetector {
 public:
  static constexpr uint32_t kForgetAfter = 3600;

  // `threshold`: the score from which a reading is flagged (the setting
  // anomaly_threshold).
  explicit AnomalyDetector(double threshold);

  void set_threshold(double threshold) { m_threshold = threshold; }
  double threshold() const { return m_threshold; }

  // Scores the reading taken at `time` (seconds) and learns from it.
  ReadingVerdict observe(double time, const JsonObject& reading);

  // The members still in their warm-up, sorted by name.
  std::vector<std::string> learning() const;

  // The whole state as JSON, to be kept across a restart; from_json returns
  // nullopt for anything that is not such a state. A restored detector scores
  // again after the refill a gap needs, without a new warm-up; a counter's
  // first count after the restart gives no rate.
  Json to_json() const;
  static std::optional<AnomalyDetector> from_json(const Json& state, double threshold);

 private:
  struct Member {
    MemberDetector detector;
    uint32_t absent = 0;  // readings in a row without this member
    uint64_t round = 0;   // the last reading that had it
  };
  struct CounterBefore {
    double time = 0;
    double count = 0;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  template <typename Value>
  using ByName = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

  std::optional<double> member_value(double time, std::string_view name, const Json& value);

  double m_threshold;
  uint64_t m_round = 0;
  ByName<Member> m_members;
  ByName<CounterBefore> m_counters;
};

// Whether the host reading's member counts up from the boot (scored as a rate).
bool is_counter_member(std::string_view name);

}  // namespace zarvo
