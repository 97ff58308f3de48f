/*
 * Turns the inference results of a time range into one JSON object kept to a byte budget. Rows
 * come newest first through add, which reduces each body to a verdict index and a fixed array of
 * numbers; text then reverses them and writes either one item per result or, when those are too
 * many or too long, counts and means per time bucket. The rows of a lane share one LaneNames, so
 * an index in the arrays means the same name in each of them. Add every row before the one call of
 * text, which reverses the stored rows in place.
 */
#include "store/result_lane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/json_text.h"
#include "inference/verdict.h"
#include "store/history_query.h"

namespace zarvo {

namespace {

// Indexed by what code_index returns, with kUnkept as the last place. The same index picks the
// slot in LaneBucket::counts, so a letter added or moved here changes the order of the "counts"
// arrays too.
constexpr std::string_view kCodes = "naeou";
constexpr size_t kUnkept = 4;

size_t code_index(Verdict verdict) {
  switch (verdict) {
    case Verdict::normal:
      return 0;
    case Verdict::attention:
      return 1;
    case Verdict::error:
      return 2;
    case Verdict::other:
      break;
  }
  return 3;
}

struct LaneResult {
  double time = 0.0;
  size_t code = kUnkept;
  // By the index of the name in LaneNames; absent members are NaN.
  std::array<double, kMostLaneNumbers> numbers{};
};

// The numeric members' names in the order first seen, at most kMostLaneNumbers.
struct LaneNames {
  std::vector<std::string> names;

  // Looks before it checks for room, so a name already known is still found when the list is full;
  // only a new name is then refused. The search is linear over a handful of names.
  std::optional<size_t> index_of(const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    if (names.size() == kMostLaneNumbers) {
      return std::nullopt;
    }
    names.push_back(name);
    return names.size() - 1;
  }
};

LaneResult lane_result(double time, std::string_view body, LaneNames& names) {
  LaneResult result;
  result.time = time;
  // The array starts as zeros, which would pass for real scores. NaN also covers a name first met
  // in a later row: this row's slot for it already reads as absent.
  result.numbers.fill(std::numeric_limits<double>::quiet_NaN());
  const ResultReading reading = read_result(body);
  if (!reading.verdict) {
    return result;
  }
  result.code = code_index(*reading.verdict);
  for (const auto& [name, number] : reading.numbers) {
    if (const std::optional<size_t> index = names.index_of(name)) {
      result.numbers[*index] = number;
    }
  }
  return result;
}

std::string number_text(double value) {
  return std::isfinite(value) ? to_json_text(Json(value)) : std::string("null");
}

void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) {
    list += ",";
  }
  list += item;
}

// append_item of number_text, without a string for each number.
void append_number(std::string& list, double value) {
  if (!list.empty()) {
    list += ",";
  }
  if (std::isfinite(value)) {
    append_json_text(Json(value), list);
  } else {
    list += "null";
  }
}

void append_time(std::string& list, double time) {
  // Rounds to milliseconds to keep the text short: 12.34567 becomes 12346 / 1000, or 12.346.
  append_number(list, std::round(time * 1000.0) / 1000.0);
}

std::string numbers_member(const LaneNames& names, const std::vector<std::string>& lists) {
  std::string member;
  for (size_t i = 0; i < names.names.size(); ++i) {
    append_item(member, to_json_text(Json(names.names[i])) + ":[" + lists[i] + "]");
  }
  return "\"numbers\":{" + member + "}";
}

// Nullopt as soon as the parts alone pass `budget`: the whole would too.
std::optional<std::string> every_result(const std::vector<LaneResult>& results,
                                        const LaneNames& names, size_t budget) {
  std::string times;
  std::string verdicts;
  std::vector<std::string> lists(names.names.size());
  for (const LaneResult& result : results) {
    append_time(times, result.time);
    verdicts += kCodes[result.code];
    // Added up after each row, so a list far too long is given up early instead of being written
    // to its end. Brackets and names are not in the sum, which is why text checks the finished
    // size again.
    size_t bytes = times.size() + verdicts.size();
    for (size_t i = 0; i < lists.size(); ++i) {
      append_number(lists[i], result.numbers[i]);
      bytes += lists[i].size();
    }
    if (bytes > budget) {
      return std::nullopt;
    }
  }
  return "{\"bucket\":0,\"times\":[" + times + "],\"verdicts\":\"" + verdicts + "\"," +
         numbers_member(names, lists) + "}";
}

struct LaneBucket {
  std::array<int64_t, kCodes.size()> counts{};
  std::array<double, kMostLaneNumbers> totals{};
  // The divisor of each mean. It is kept apart from counts because a result in the bucket may lack
  // the number.
  std::array<int64_t, kMostLaneNumbers> taken{};
};

std::string by_bucket(const std::vector<LaneResult>& results, const LaneNames& names,
                      int64_t bucket) {
  // Ordered by index, so the buckets come out oldest first, and one without results has no entry.
  std::map<int64_t, LaneBucket> buckets;
  for (const LaneResult& result : results) {
    // With a bucket of 60, time 1010 gives index 16, written as its start 960. Floor, unlike the
    // cast alone, puts -5 in bucket -1 rather than 0.
    const auto index = static_cast<int64_t>(std::floor(result.time / static_cast<double>(bucket)));
    LaneBucket& entry = buckets[index];
    ++entry.counts[result.code];
    for (size_t i = 0; i < names.names.size(); ++i) {
      if (!std::isnan(result.numbers[i])) {
        entry.totals[i] += result.numbers[i];
        ++entry.taken[i];
      }
    }
  }
  std::string times;
  std::string counts;
  std::vector<std::string> lists(names.names.size());
  for (const auto& [index, entry] : buckets) {
    append_item(times, std::to_string(index * bucket));
    std::string count;
    for (const int64_t n : entry.counts) {
      append_item(count, std::to_string(n));
    }
    append_item(counts, "[" + count + "]");
    for (size_t i = 0; i < lists.size(); ++i) {
      append_item(lists[i], entry.taken[i] == 0
                                ? std::string("null")
                                : number_text(entry.totals[i] / static_cast<double>(entry.taken[i])));
    }
  }
  return "{\"bucket\":" + std::to_string(bucket) + ",\"times\":[" + times + "],\"counts\":[" +
         counts + "]," + numbers_member(names, lists) + "}";
}

// The first bucket tried: about kMostLaneBuckets of them over the span, in
// whole minutes from a minute on.
int64_t first_bucket(double after, double until) {
  // At least one second, so an empty or reversed range still gives a positive bucket.
  const double span = std::max(1.0, until - after);
  auto bucket = static_cast<int64_t>(std::ceil(span / static_cast<double>(kMostLaneBuckets)));
  if (bucket >= 60) {
    // Rounds up to whole minutes: a span of 90000 s gives 90, then 149 / 60 * 60 = 120. A span of
    // 31000 s gives 31 and stays as it is.
    bucket = (bucket + 59) / 60 * 60;
  }
  return std::max<int64_t>(1, bucket);
}

}  // namespace

ResultReading read_result(std::string_view body) {
  ResultReading reading;
  if (body.empty()) {
    return reading;
  }
  Json answer;
  try {
    answer = parse_json(body);
  } catch (const std::exception&) {
    reading.verdict = Verdict::other;
    return reading;
  }
  reading.verdict = verdict_of(answer);
  // The numbers of an error, such as the 503 in {"error": 503}, would otherwise take up one of the
  // lane's names and be averaged like a score.
  if (reading.verdict == Verdict::error || !answer.is_object()) {
    return reading;
  }
  for (const auto& [name, value] : answer.as_object()) {
    if (value.is_number() && std::isfinite(value.number_as_real())) {
      reading.numbers.emplace_back(name, value.number_as_real());
    }
  }
  return reading;
}

struct ResultLane::Collected {
  std::vector<LaneResult> results;  // newest first
  LaneNames names;
};

ResultLane::ResultLane() : m_collected(std::make_unique<Collected>()) {}
ResultLane::~ResultLane() = default;

void ResultLane::add(const ResultRow& row) {
  m_collected->results.push_back(lane_result(row.time, row.body, m_collected->names));
}

std::string ResultLane::text(double after, double until, size_t budget) {
  // Turned oldest first in place: a copy of every result would cost more
  // than the rest of the lane.
  std::vector<LaneResult>& results = m_collected->results;
  std::reverse(results.begin(), results.end());
  const LaneNames& names = m_collected->names;
  if (results.size() <= kMostLaneResults) {
    std::optional<std::string> lane = every_result(results, names, budget);
    if (lane && lane->size() <= budget) {
      return *std::move(lane);
    }
  }
  // Each doubling halves the buckets at most; one bucket always fits.
  for (int64_t bucket = first_bucket(after, until);; bucket *= 2) {
    std::string lane = by_bucket(results, names, bucket);
    // The second test ends the loop whatever the budget: once a bucket is over twice the span, the
    // results lie in two buckets at most and doubling gains little.
    if (lane.size() <= budget || static_cast<double>(bucket) > 2.0 * (until - after)) {
      return lane;
    }
  }
}

std::string result_lane(HistoryRows& rows, double after, double until, size_t budget) {
  ResultLane lane;
  // Asks for rows without a limit, as the lane shortens itself by buckets and a cut here would
  // lose the oldest results.
  rows.results(after, until, std::numeric_limits<size_t>::max(), [&](const ResultRow& row) {
    lane.add(row);
    return true;
  });
  return lane.text(after, until, budget);
}

}  // namespace zarvo
