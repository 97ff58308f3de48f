/*
 * Folds readings into figures per minute and flat member name, value by value, so that batches can
 * later be merged without their readings.
 */
#include "store/minute_aggregates.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "store/flat_members.h"

namespace zarvo {

void MinuteSummary::add(double value) {
  // The zero defaults are no measurements: without this branch a first value of 5 would leave low
  // at 0.
  if (count == 0) {
    low = value;
    high = value;
  } else {
    low = std::min(low, value);
    high = std::max(high, value);
  }
  total += value;
  ++count;
}

double MinuteSummary::mean() const {
  // Needs a count above 0, or this divides 0 by 0.
  return std::clamp(total / static_cast<double>(count), low, high);
}

void MinuteSummary::merge(const MinuteSummary& other) {
  if (other.count == 0) {
    return;
  }
  if (count == 0) {
    *this = other;
    return;
  }
  low = std::min(low, other.low);
  high = std::max(high, other.high);
  total += other.total;
  count += other.count;
}

int64_t minute_of(double unix_seconds) {
  // A plain cast would put -30 s in minute 0 rather than -1.
  return static_cast<int64_t>(std::floor(unix_seconds / 60.0));
}

void MinuteAggregates::add(double unix_seconds, const JsonObject& reading) {
  const int64_t minute = minute_of(unix_seconds);
  for_each_flat_member(reading, [&](const std::string& name, const Json& value) {
    if (const std::optional<double> number = finite_number(value)) {
      m_summaries[Key{minute, name}].add(*number);
      if (m_named.insert(name).second) {
        m_names.push_back(name);
      }
    }
  });
}

}  // namespace zarvo
