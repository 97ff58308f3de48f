// The readings and inference results of the last 15 minutes, so that a
// dashboard opened later starts with full charts; with no history on disk,
// also the answer over a range and the last results.
//
// At most one reading per second of the monotonic clock is kept, and at most
// 1 MiB of their JSON text: the oldest go first. Thread-safe: workers add,
// the server thread writes the whole out. Its own small lock is held only to
// add an entry or to copy the texts out, never under the Agent's state lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"

namespace zarvo {

class ReadingHistory {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kSpan{15};
  static constexpr size_t kByteLimit = 1024 * 1024;
  // The results kept for the list of the last ones, whatever their age.
  static constexpr size_t kLastResults = 20;

  // `unix_seconds` is the reading's wall-clock time, as shown; `now` orders
  // and ages the entries.
  void add_reading(double unix_seconds, const JsonObject& reading, Clock::time_point now)
      EXCLUDES(m_mutex);
  // `result` is the inference answer or error object.
  void add_inference(double unix_seconds, const Json& result, Clock::time_point now)
      EXCLUDES(m_mutex);

  // {"timestamps": [...], "readings": [...], "inferences": [...]}, oldest
  // first; `now` drops what has grown older than the span since it was added.
  std::string to_json(Clock::time_point now) EXCLUDES(m_mutex);
  // The same lists of what came after `after_unix_seconds`, with
  // "results": [{"time": t, "result": {...}}, ...] and "step": 1, the shape
  // of the history over a range, and its bounds: at most 1 MiB, the newest
  // readings and results first.
  std::string range_json(Clock::time_point now, double after_unix_seconds) EXCLUDES(m_mutex);
  // The readings after `after_unix_seconds` as CSV (store/csv_text.h).
  std::string range_csv(Clock::time_point now, double after_unix_seconds) EXCLUDES(m_mutex);
  // {"results": [...]}: the last kLastResults results, oldest first.
  std::string last_results_json() EXCLUDES(m_mutex);

 private:
  struct Entry {
    Clock::time_point added;
    double unix_seconds;
    std::string text;  // the reading's JSON text
  };
  struct Mark {
    Clock::time_point added;
    double unix_seconds;
    std::string text;  // the result's JSON text
  };

  void drop_old(Clock::time_point now) REQUIRES(m_mutex);
  // The readings after `after_unix_seconds`, as time and text.
  std::vector<std::pair<double, std::string>> readings_after(Clock::time_point now,
                                                             double after_unix_seconds)
      EXCLUDES(m_mutex);

  Mutex m_mutex;
  std::deque<Entry> m_readings GUARDED_BY(m_mutex);
  std::deque<Mark> m_inferences GUARDED_BY(m_mutex);
  std::deque<Mark> m_last_results GUARDED_BY(m_mutex);
  size_t m_bytes GUARDED_BY(m_mutex) = 0;  // text of m_readings
};

}  // namespace zarvo
