// The rows of the history file that the answers are built from, read by
// range. Only these functions know the tables' layout on the reading side:
// the answers (history_query.h) see rows, never SQL.
//
// Every reader hands its rows one at a time to a visitor, which returns
// false to stop early, so that nothing has to be loaded whole; a row's texts
// are valid only during the call. All throw SqliteError.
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

struct FlaggedRow {
  double time;            // the spell's first reading
  std::string_view body;  // its entry's JSON text
};

// The readings of the seconds first..last, oldest first; with a step above 1
// only the first of each stretch of `step` seconds (stretches counted from
// the epoch).
void read_readings(SqliteDatabase& database, int64_t first_second, int64_t last_second,
                   int64_t step, const RowVisitor<ReadingRow>& visit);

// The figures of the minutes first..last, minute by minute, oldest first,
// and within a minute in member order. With `whole_hours`, the hours that
// lie whole within the range may come as one row each instead of their
// minutes, its minute the hour's first.
void read_minutes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute,
                  const RowVisitor<MinuteRow>& visit, bool whole_hours = false);

// The inference results of times after..until (after excluded), newest
// first, at most `most` of them, in the order they came for equal times.
void read_results(SqliteDatabase& database, double after, double until, size_t most,
                  const RowVisitor<ResultRow>& visit);
// Only their times, newest first.
std::vector<double> result_times(SqliteDatabase& database, double after, double until,
                                 size_t most);

// The flagged spells of times after..until (after excluded), newest first, at
// most `most` of them (SIZE_MAX: all).
void read_flagged(SqliteDatabase& database, double after, double until, size_t most,
                  const RowVisitor<FlaggedRow>& visit);

}  // namespace zarvo
