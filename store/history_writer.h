// Writes batches of pending rows into the history's tables, ages rows out
// and keeps the file, with its log, within its size bound.
//
// Used by one thread at a time (the store's database lock); the database
// must outlive the writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/pending_rows.h"
#include "store/reading_shapes.h"
#include "store/sqlite_database.h"

namespace zarvo {

struct HistoryRetention {
  std::chrono::seconds readings{std::chrono::hours(24)};
  // The per-minute figures, the inference results and the flagged spells.
  std::chrono::seconds minutes_and_inferences{std::chrono::hours(24 * 30)};
};

class HistoryWriter {
 public:
  HistoryWriter(SqliteDatabase& database, HistoryRetention retention, uint64_t size_limit);
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Writes `rows` (times on the store's time line) in transactions of a
  // bounded size, taking each transaction's rows out of `rows` once it is
  // committed: each reading whose second is not stored yet, each
  // inference, and each flagged spell (one of a time stored already takes its
  // place). A minute's figures are written once, from its stored
  // readings, ten minutes at a time: by the first write with a reading ten
  // minutes after the last minute written (until then the reading side takes
  // them from the readings, history_rows.h). A row too large
  // for the bound is left out with a WARNING. Rows older than their
  // retention, counted back from `now` on the time line, go at the first
  // write and then once an hour of it. When the rows near the size bound
  // the oldest rows of all tables go first (one WARNING the first time). A write that fails for
  // want of room is tried once more after the oldest rows have gone. Throws
  // SqliteError when it still fails, or on any other failure; what was not
  // written is then still in `rows`.
  void write(PendingRows& rows, double now);

  // Drops the oldest rows across all tables until the rows take at most
  // `bytes`, and gives the freed pages back, in steps that keep the log
  // small.
  void keep_within(uint64_t bytes);

  // The bytes of the file's pages that hold rows (free pages left out).
  uint64_t used_bytes();

  // Stores a fact of the file (see history_file.h) in a transaction of its own.
  void set_fact(const char* name, double value);

 private:
  // The hours held whole (kHoursFromFact, kHoursThroughFact), and whether
  // they reach back to the oldest minute.
  struct Hours {
    std::optional<int64_t> from;
    std::optional<int64_t> through;
    bool reach_back = false;
  };

  void write_chunk(PendingRows& rows, double now);
  // Writes the figures of the minutes from..to from their stored readings;
  // whether minute `to` had any.
  bool close_minutes(int64_t from, int64_t to);
  // The same for the minutes after `through`, noting how far they are
  // written where the newest minute row cannot say.
  void close_minutes_through(int64_t through, int64_t to);
  // The hours after those held whole, up to the last one whose minutes are
  // all written (`minutes_through`), and, until they reach back to the
  // oldest minute, a few days before them (a file of the build before).
  Hours close_hours(int64_t minutes_through);
  // Writes the figures of the hours from..to from their minutes.
  void write_hours(int64_t from, int64_t to);
  // Drops the rows of the oldest stretch of time across all tables; returns
  // whether any went.
  bool drop_oldest_stretch();
  void give_back_free_pages();
  int64_t member_id(const std::string& name);
  void drop_expired(double now);
  void tell_of_bound();

  SqliteDatabase& m_database;
  const HistoryRetention m_retention;
  const uint64_t m_size_limit;
  const size_t m_chunk_bytes;
  SqliteStatement m_insert_reading;
  SqliteStatement m_merge_minute;
  SqliteStatement m_find_member;
  SqliteStatement m_insert_member;
  SqliteStatement m_insert_inference;
  SqliteStatement m_drop_readings;
  SqliteStatement m_drop_minutes;
  SqliteStatement m_drop_hours;
  SqliteStatement m_merge_hours;
  SqliteStatement m_drop_inferences;
  SqliteStatement m_put_flagged;
  SqliteStatement m_drop_flagged;
  SqliteStatement m_set_fact;
  SqliteStatement m_readings_between;
  ShapeWriter m_shapes;
  // The last minute whose figures are written (kMinutesThroughFact).
  std::optional<int64_t> m_minutes_through;
  // The hours held whole (kHoursFromFact, kHoursThroughFact).
  Hours m_hours;
  // Member name to its id in `members`; cleared when a write is undone.
  std::unordered_map<std::string, int64_t> m_member_ids;
  // The time line's now when aged rows went last.
  double m_last_expiry = -std::numeric_limits<double>::infinity();
  bool m_told_of_bound = false;
};

}  // namespace zarvo
