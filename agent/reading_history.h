// The history in memory: the readings and inference results of the last 15
// minutes, so that a dashboard opened later starts with full charts, and the
// last results whatever their age; with no history on disk, the answers over
// a range too.
//
// At most one reading per second of the monotonic clock is kept, and at most
// kByteLimit of the readings' JSON text and as much of the results': the
// oldest go first. A reading or result whose text alone passes kLargestPoint
// (store/history_query.h) is kept without it, so that the answers can say it
// was left out. Its own small lock is held only to add an entry or to copy
// the texts out, never under the Agent's state lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "agent/history.h"
#include "common/mutex.h"

namespace zarvo {

class MemoryRows;

class ReadingHistory final : public History {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kSpan{15};
  static constexpr size_t kByteLimit = 1024 * 1024;

  // `taken.steady` orders and ages the entries; "now" drops what has grown
  // older than the span since it was added.
  void add_reading(const JsonObject& reading, HistoryTime taken) override EXCLUDES(m_mutex);
  void add_result(const Json& result, HistoryTime published) override EXCLUDES(m_mutex);
  void add_flagged(double, const JsonObject&) override {}
  std::string live_json(HistoryTime now) override EXCLUDES(m_mutex);
  // Of the last 15 minutes only, however long the range.
  std::string range_json(int64_t range_seconds, HistoryTime now) override EXCLUDES(m_mutex);
  std::string range_csv(const HistoryWindow& window, CsvForm form, HistoryTime now) override
      EXCLUDES(m_mutex);
  int64_t reach_seconds() override { return std::chrono::seconds(kSpan).count(); }
  std::string last_results_json() override EXCLUDES(m_mutex);
  std::optional<StoredPoints> stored_points(int64_t, int64_t, size_t) override {
    return std::nullopt;
  }
  std::optional<std::string> anomalies_json(int64_t, HistoryTime,
                                            const std::vector<std::string>&) override {
    return std::nullopt;
  }
  // Never: kMemoryOnly.
  HistorySaving saving() override;
  static constexpr const char* kMemoryOnly = "history is kept in memory only";

  // The bytes of text held, readings and results.
  size_t kept_bytes() EXCLUDES(m_mutex);

 private:
  struct Entry {
    Clock::time_point added;
    double unix_seconds;
    std::string text;  // JSON; empty when too large to keep
  };

  void drop_old(Clock::time_point now) REQUIRES(m_mutex);
  // Copies of what an answer reads: the readings and results of the span.
  MemoryRows span_rows(Clock::time_point now) EXCLUDES(m_mutex);

  Mutex m_mutex;
  std::deque<Entry> m_readings GUARDED_BY(m_mutex);
  // Those of the span, and at least the last kLastResults.
  std::deque<Entry> m_results GUARDED_BY(m_mutex);
  size_t m_reading_bytes GUARDED_BY(m_mutex) = 0;
  size_t m_result_bytes GUARDED_BY(m_mutex) = 0;
};

}  // namespace zarvo
