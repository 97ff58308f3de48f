// The history as the Agent keeps and answers it, one interface with two
// implementations chosen at start-up: the last minutes in memory
// (reading_history.h), or the file on disk beside them (agent_history.cc).
// Both build their answers with the one builder of store/history_query.h, so
// they answer in the same shapes.
//
// Thread-safe: workers add, the server thread reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/timestamp.h"
#include "store/history_csv.h"
#include "store/history_query.h"

namespace zarvo {

// A moment as the history records it: the wall-clock time that is shown and
// selects a range, and the monotonic time that orders and ages what memory
// keeps.
struct HistoryTime {
  double unix_seconds = 0.0;
  std::chrono::steady_clock::time_point steady{};

  static HistoryTime now() { return {unix_seconds_now(), std::chrono::steady_clock::now()}; }
};

class History {
 public:
  virtual ~History() = default;

  virtual void add_reading(const JsonObject& reading, HistoryTime taken) = 0;
  // `result` is the inference answer or error object.
  virtual void add_result(const Json& result, HistoryTime published) = 0;
  // A flagged spell of the device's verdicts as it stands (ScoredReading,
  // anomaly_monitor.h), `first_time` its first reading's wall-clock time.
  // Memory keeps none: the detector's own timeline does while there is no
  // file.
  virtual void add_flagged(double first_time, const JsonObject& spell) = 0;

  // GET /api/history: the last minutes' readings and inference times.
  virtual std::string live_json(HistoryTime now) = 0;
  // GET /api/history?range=SECONDS (store/history_query.h) and the CSV of a
  // window (store/history_csv.h).
  virtual std::string range_json(int64_t range_seconds, HistoryTime now) = 0;
  virtual std::string range_csv(const HistoryWindow& window, CsvForm form, HistoryTime now) = 0;
  // How far back from now the answers reach, in seconds.
  virtual int64_t reach_seconds() = 0;
  // GET /api/anomalies?range=SECONDS from the file (anomaly_answer,
  // store/history_query.h) with the members still `learning`; memory gives
  // none.
  virtual std::optional<std::string> anomalies_json(int64_t range_seconds, HistoryTime now,
                                                    const std::vector<std::string>& learning) = 0;
  // GET /api/results: {"results": [...]}, the last kLastResults, oldest first.
  virtual std::string last_results_json() = 0;
  // The seconds since the epoch [from, to) as the file holds them, oldest
  // first, at most `most` points (HistoryStore::points), for remote write to
  // send what its receiver missed; none without the file (memory alone, or
  // a file that cannot be read), so that the sender waits for it.
  virtual std::optional<StoredPoints> stored_points(int64_t from, int64_t to, size_t most) = 0;
  // Whether what is added reaches a file, and why not.
  virtual HistorySaving saving() = 0;

  static constexpr size_t kLastResults = 20;
};

}  // namespace zarvo
