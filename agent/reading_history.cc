/*
 * Keeps readings and results as JSON text in two deques, each with a running byte total, and
 * answers questions from copies of them. An added entry is turned into text before the lock is
 * taken, appended under it, then the deques are trimmed by bytes and by age. An answer copies its
 * entries into a MemoryRows under the lock and lets go of it before the shared builder walks the
 * rows. Whatever removes or empties a text must take its size off the matching total, since the
 * trimming loops rely on that sum.
 */
#include "agent/reading_history.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "store/history_query.h"

namespace zarvo {

namespace {

// The whole second of the monotonic clock: one reading is kept per second.
int64_t second_of(ReadingHistory::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Rounds down where C++ division rounds towards zero, so that the stretch just below zero is as
// long as the others: -1 over 60 gives -1, not 0. `divisor` must not be zero.
int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The text kept of an entry: none when it alone is over what an answer takes.
std::string kept_text(const Json& value) {
  std::string text = to_json_text(value);
  return text.size() > kLargestPoint ? std::string() : text;
}

}  // namespace

// What memory gives the answer builder: copies taken under the lock, so the
// answers are built without it. No minute figures: every range is answered
// with the readings themselves.
class MemoryRows : public HistoryRows {
 public:
  struct Row {
    double time;
    std::string text;
  };
  std::vector<Row> readings_kept;  // oldest first
  std::vector<Row> results_kept;   // oldest first

  bool has_minutes() const override { return false; }

  void readings(int64_t first_second, int64_t last_second, int64_t step,
                const RowVisitor<ReadingRow>& visit) override {
    // Needed because 0 is a real stretch: without it, a first reading in stretch 0 would look like
    // a repeat.
    bool first = true;
    int64_t last_stretch = 0;
    for (const Row& row : readings_kept) {
      const auto second = static_cast<int64_t>(std::floor(row.time));
      if (second < first_second || second > last_second) {
        continue;
      }
      // Thins the readings to the first of each run in one stretch: with a step of 60, seconds 120
      // to 179 all give 2, and those after the first are skipped.
      const int64_t stretch = floor_div(second, step);
      if (!first && stretch == last_stretch) {
        continue;
      }
      first = false;
      last_stretch = stretch;
      if (!visit({second, row.time, row.text})) {
        return;
      }
    }
  }

  void minutes(int64_t, int64_t, bool, const RowVisitor<MinuteRow>&) override {}

  void results(double after, double until, size_t most,
               const RowVisitor<ResultRow>& visit) override {
    // Walks from the newest back, so that `most` cuts off the oldest. The range leaves out `after`
    // itself and takes in `until`.
    for (auto row = results_kept.rbegin(); row != results_kept.rend() && most > 0; ++row) {
      if (row->time > after && row->time <= until) {
        --most;
        if (!visit({row->time, row->text})) {
          return;
        }
      }
    }
  }

  std::vector<double> result_times(double after, double until, size_t most) override {
    std::vector<double> times;
    for (auto row = results_kept.rbegin(); row != results_kept.rend() && times.size() < most;
         ++row) {
      if (row->time > after && row->time <= until) {
        times.push_back(row->time);
      }
    }
    return times;
  }
};

void ReadingHistory::add_reading(const JsonObject& reading, HistoryTime taken) {
  std::string text = kept_text(Json(reading));
  MutexLock lock(m_mutex);
  // The first reading of a second wins: one at 1000.4 s is dropped after one at 1000.0 s.
  // Comparing with the newest entry is enough while readings arrive in time order.
  if (!m_readings.empty() && second_of(m_readings.back().added) == second_of(taken.steady)) {
    return;
  }
  m_reading_bytes += text.size();
  m_readings.push_back({taken.steady, taken.unix_seconds, std::move(text)});
  // Cannot run past an empty deque: the total is the sum of the kept texts, so it is zero once the
  // last one is popped.
  while (m_reading_bytes > kByteLimit) {
    m_reading_bytes -= m_readings.front().text.size();
    m_readings.pop_front();
  }
  drop_old(taken.steady);
}

void ReadingHistory::add_result(const Json& result, HistoryTime published) {
  std::string text = kept_text(result);
  MutexLock lock(m_mutex);
  m_result_bytes += text.size();
  m_results.push_back({published.steady, published.unix_seconds, std::move(text)});
  // The oldest texts go first; their times stay for the list of times.
  for (Entry& entry : m_results) {
    // Entries emptied by an earlier call are passed again here but take nothing off the total,
    // their size being zero.
    if (m_result_bytes <= kByteLimit) {
      break;
    }
    m_result_bytes -= entry.text.size();
    entry.text = std::string();
  }
  drop_old(published.steady);
}

MemoryRows ReadingHistory::span_rows(Clock::time_point now) {
  MemoryRows rows;
  MutexLock lock(m_mutex);
  drop_old(now);
  rows.readings_kept.reserve(m_readings.size());
  for (const Entry& entry : m_readings) {
    rows.readings_kept.push_back({entry.unix_seconds, entry.text});
  }
  for (const Entry& entry : m_results) {
    // drop_old spares the last kLastResults whatever their age, so results older than the span can
    // still be in the deque and are left out here.
    if (now - entry.added <= kSpan) {
      rows.results_kept.push_back({entry.unix_seconds, entry.text});
    }
  }
  return rows;
}

std::string ReadingHistory::live_json(HistoryTime now) {
  MemoryRows rows = span_rows(now.steady);
  return live_answer(rows);
}

HistorySaving ReadingHistory::saving() { return {false, kMemoryOnly}; }

std::string ReadingHistory::range_json(int64_t range_seconds, HistoryTime now) {
  MemoryRows rows = span_rows(now.steady);
  return history_answer(rows, range_seconds, now.unix_seconds);
}

std::string ReadingHistory::range_csv(const HistoryWindow& window, CsvForm form, HistoryTime now) {
  MemoryRows rows = span_rows(now.steady);
  return history_csv(rows, window, form, now.unix_seconds);
}

std::string ReadingHistory::last_results_json() {
  MemoryRows rows;
  {
    MutexLock lock(m_mutex);
    // Compared before subtracting, as the unsigned difference would wrap with fewer than
    // kLastResults entries. With 23 kept and a limit of 20, the first 3 are skipped.
    const size_t skipped = m_results.size() > kLastResults ? m_results.size() - kLastResults : 0;
    for (auto entry = m_results.begin() + static_cast<std::ptrdiff_t>(skipped);
         entry != m_results.end(); ++entry) {
      rows.results_kept.push_back({entry->unix_seconds, entry->text});
    }
  }
  return last_results_answer(rows, kLastResults);
}

size_t ReadingHistory::kept_bytes() {
  MutexLock lock(m_mutex);
  return m_reading_bytes + m_result_bytes;
}

void ReadingHistory::drop_old(Clock::time_point now) {
  while (!m_readings.empty() && now - m_readings.front().added > kSpan) {
    m_reading_bytes -= m_readings.front().text.size();
    m_readings.pop_front();
  }
  // The cap on the count holds whatever the age. Below it, age removes a result only while more
  // than kLastResults remain: of 23 results all past the span, 3 go and 20 stay.
  while (m_results.size() > kMostInferenceTimes ||
         (m_results.size() > kLastResults && now - m_results.front().added > kSpan)) {
    m_result_bytes -= m_results.front().text.size();
    m_results.pop_front();
  }
}

}  // namespace zarvo
