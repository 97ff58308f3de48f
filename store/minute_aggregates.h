// The per-minute figures of the history: for every minute and every numeric
// member, how many readings had it and their lowest value, sum and highest
// value. The mean is sum / count, so the figures of two batches of the same
// minute, or of several minutes, combine exactly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zarvo {

struct MinuteSummary {
  int64_t count = 0;
  double low = 0.0;
  double total = 0.0;
  double high = 0.0;

  void add(double value);
  // Takes in the figures of other readings of the same member.
  void merge(const MinuteSummary& other);
  // total / count, kept within [low, high]: a sum of equal values rounds and
  // its quotient may land just outside them (89.9 * 3 / 3 > 89.9).
  double mean() const;
};

// The whole minute since the Unix epoch that a time falls in.
int64_t minute_of(double unix_seconds);

// Collects the figures of one batch of readings in memory, before they are
// merged into the stored minutes.
class MinuteAggregates {
 public:
  using Key = std::pair<int64_t, std::string>;  // minute, flat member name

  // Adds the finite numeric members of `reading` (flattened, see
  // flat_members.h) to the minute of `unix_seconds`; texts, booleans and
  // nulls are left out.
  void add(double unix_seconds, const JsonObject& reading);

  const std::map<Key, MinuteSummary>& summaries() const { return m_summaries; }
  // The members in the order in which the readings first had them.
  const std::vector<std::string>& names() const { return m_names; }

 private:
  std::map<Key, MinuteSummary> m_summaries;
  std::vector<std::string> m_names;
  std::unordered_set<std::string> m_named;
};

}  // namespace zarvo
