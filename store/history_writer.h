// Writes batches of pending rows into the history's tables, ages rows out
// and keeps the file within its size bound.
//
// Used by one thread at a time (the store's database lock); the database
// must outlive the writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "store/pending_rows.h"
#include "store/sqlite_database.h"

namespace zarvo {

struct HistoryRetention {
  std::chrono::seconds readings{std::chrono::hours(24)};
  std::chrono::seconds minutes_and_inferences{std::chrono::hours(24 * 30)};
};

class HistoryWriter {
 public:
  HistoryWriter(SqliteDatabase& database, HistoryRetention retention, uint64_t size_limit);
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Writes `rows` in one transaction: each reading whose second is not
  // stored yet, with its numbers folded into the per-minute figures, and
  // each inference. Rows older than their retention, counted back from the
  // newest time in the batch (the callers' clock, not this machine's), go in
  // the same transaction, at most every ten minutes of that time. When the file nears its size
  // bound the oldest rows go: readings first, then minutes, then inferences. A write that fails for
  // want of room (the bound or a full disk) is tried once more after the oldest quarter of the raw
  // readings has gone. Throws SqliteError when it still fails, or on any other failure.
  void write(const PendingRows& rows);

  // Drops the oldest rows, readings first, then minutes, then inferences,
  // until the rows take at most `bytes`, and gives the freed pages back.
  void keep_within(uint64_t bytes);

  // The bytes of the file's pages that hold rows (free pages left out).
  uint64_t used_bytes();

  // A table and the column that orders its rows by age.
  struct AgedTable {
    const char* name;
    const char* age_column;
  };

 private:
  void write_once(const PendingRows& rows);
  // Drops the oldest 1/share of the table's rows, at least one; returns
  // whether any went.
  bool drop_oldest(const AgedTable& table, int64_t share);
  void give_back_free_pages();
  int64_t member_id(const std::string& name);
  void drop_expired(double newest);

  SqliteDatabase& m_database;
  const HistoryRetention m_retention;
  const uint64_t m_size_limit;
  SqliteStatement m_insert_reading;
  SqliteStatement m_merge_minute;
  SqliteStatement m_find_member;
  SqliteStatement m_insert_member;
  SqliteStatement m_insert_inference;
  SqliteStatement m_drop_readings;
  SqliteStatement m_drop_minutes;
  SqliteStatement m_drop_inferences;
  // Member name to its id in `members`; cleared when a write is undone.
  std::unordered_map<std::string, int64_t> m_member_ids;
  // The newest time of the batch in which aged rows went last.
  double m_last_expiry = -std::numeric_limits<double>::infinity();
};

}  // namespace zarvo
