// The rows of a range of the history, which the answers (history_query.h)
// are built from: the interface both sources give them through, the file
// and the minutes kept in memory, and the file's rows. Only StoredRows knows
// the tables' layout on the reading side: the answers see rows, never SQL.
//
// Every reader hands its rows one at a time to a visitor, which returns
// false to stop early, so that nothing has to be loaded whole; a row's texts
// are valid only during the call. An empty body stands for a row that was
// too large to keep, which the answers count as left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "store/minute_aggregates.h"

namespace zarvo {

class SqliteDatabase;

template <typename Row>
using RowVisitor = std::function<bool(const Row&)>;

struct ReadingRow {
  int64_t second;         // the whole second since the epoch: one reading each
  double time;            // as taken
  std::string_view body;  // the reading's JSON text
};

struct MinuteRow {
  int64_t minute;  // the whole minute since the epoch
  // Numbers the members in the order in which the history first saw them.
  int64_t member;
  std::string_view name;  // the flat member name (flat_members.h)
  MinuteSummary figures;
};

struct ResultRow {
  double time;
  std::string_view body;  // the answer's or error object's JSON text
};

class HistoryRows {
 public:
  virtual ~HistoryRows() = default;

  // Whether per-minute figures are kept; without them every range is
  // answered with the readings themselves.
  virtual bool has_minutes() const = 0;
  // The readings of the seconds first..last, oldest first; with a step above
  // 1 only the first of each stretch of `step` seconds (stretches counted
  // from the epoch).
  virtual void readings(int64_t first_second, int64_t last_second, int64_t step,
                        const RowVisitor<ReadingRow>& visit) = 0;
  // The figures of the minutes first..last, minute by minute, oldest first,
  // and within a minute in member order.
  virtual void minutes(int64_t first_minute, int64_t last_minute,
                       const RowVisitor<MinuteRow>& visit) = 0;
  // The inference results of times after..until (after excluded), newest
  // first (the later arrival first for equal times), at most `most`.
  virtual void results(double after, double until, size_t most,
                       const RowVisitor<ResultRow>& visit) = 0;
  // Only their times, newest first.
  virtual std::vector<double> result_times(double after, double until, size_t most) = 0;
};

// The rows of the history file. Every reader throws SqliteError.
class StoredRows : public HistoryRows {
 public:
  explicit StoredRows(SqliteDatabase& database) : m_database(database) {}

  bool has_minutes() const override { return true; }
  // The seconds are chosen from the key alone: the bodies of the readings
  // left out are not read.
  void readings(int64_t first_second, int64_t last_second, int64_t step,
                const RowVisitor<ReadingRow>& visit) override;
  void minutes(int64_t first_minute, int64_t last_minute,
               const RowVisitor<MinuteRow>& visit) override;
  void results(double after, double until, size_t most,
               const RowVisitor<ResultRow>& visit) override;
  std::vector<double> result_times(double after, double until, size_t most) override;

 private:
  SqliteDatabase& m_database;
};

}  // namespace zarvo
