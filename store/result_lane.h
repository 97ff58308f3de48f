// The "lane" member of a range answer: what the page's inference lane and
// its answer charts need of every inference result in the range, however
// many there are, within a byte budget.
//
// Each result's verdict is the agent's (inference/verdict.h), one letter:
//   n normal, a needs attention, e error, o other answer, u a result whose
//   text was too large to keep.
// Up to kMostLaneResults results (and within the budget) the lane lists each:
//   {"bucket": 0, "times": [t, ...], "verdicts": "nnae...",
//    "numbers": {"score": [0.1, null, ...], ...}}
// with "numbers" the answers' top-level numeric members (up to
// kMostLaneNumbers names, the first seen), null where a result has none.
// Beyond, one entry per bucket of "bucket" seconds (aligned to multiples of
// it since the epoch) that holds results:
//   {"bucket": S, "times": [start, ...], "counts": [[n, a, e, o, u], ...],
//    "numbers": {"score": [mean, ...]}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inference/verdict.h"

namespace zarvo {

class HistoryRows;

constexpr size_t kMostLaneResults = 10000;
constexpr size_t kMostLaneNumbers = 8;
constexpr size_t kMostLaneBuckets = 1000;

// A stored result as the lane and the CSV read it: its verdict by the
// agent's rule (nullopt: its text was too large to keep; text that is no
// JSON is another answer) and, but for an error, the answer's top-level
// finite numbers in its order.
struct ResultReading {
  std::optional<Verdict> verdict;
  std::vector<std::pair<std::string, double>> numbers;
};
ResultReading read_result(std::string_view body);

struct ResultRow;

// The lane built from the results of a range given newest first, so that a
// caller reading those rows for more than the lane reads them once.
class ResultLane {
 public:
  ResultLane();
  ~ResultLane();
  ResultLane(const ResultLane&) = delete;
  ResultLane& operator=(const ResultLane&) = delete;

  void add(const ResultRow& row);
  // The lane of the results of after..until (after excluded) as the JSON
  // text of an object, within `budget` bytes: a larger bucket when the list
  // of every result or the smaller buckets would pass it. Once: the lane
  // takes no rows after.
  std::string text(double after, double until, size_t budget);

 private:
  struct Collected;
  std::unique_ptr<Collected> m_collected;
};

// The lane of the results of after..until read from `rows`.
std::string result_lane(HistoryRows& rows, double after, double until, size_t budget);

}  // namespace zarvo
