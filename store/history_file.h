// Opening the history's database file, ready for the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <cstddef>

namespace zarvo {

class SqliteDatabase;

// The smallest bound a file can have: SQLite's own tables and the first
// page of each of the history's take a few pages of it already.
constexpr uint64_t kSmallestSizeLimit = 128 * 1024;

// How the bound is shared between the file and its write-ahead log, so that
// the two together stay within it.
struct HistoryFileLimits {
  // The file's bytes at most (SQLite's max_page_count).
  uint64_t file_bytes = 0;
  // The log's share: it is checkpointed once it holds this much, and cut
  // back to it; within a transaction it may hold about as much again.
  uint64_t log_bytes = 0;
  // The row text one transaction takes at most, which bounds the log's
  // growth within one transaction; a row larger than this is not kept.
  size_t largest_transaction = 0;
};
HistoryFileLimits history_file_limits(uint64_t size_limit);
// Applies the limits to an open file (again after it has shrunk: SQLite
// keeps a page count above the pages a file has).
void bound_history_file(SqliteDatabase& database, uint64_t size_limit);

// The facts the file keeps about itself (in its table `facts`).
// "clock_offset": the wall clock minus the store's time line (history_clock.h)
// as last known. "closed": 1 after an orderly close, 0 while the file is in use.
constexpr const char* kClockOffsetFact = "clock_offset";
constexpr const char* kClosedFact = "closed";
// "minutes_through": the last minute whose figures are in `minutes`, where
// that is past the newest minute row (minutes without numbers); a later
// minute's figures are still to be taken from its readings.
constexpr const char* kMinutesThroughFact = "minutes_through";
// "hours_from", "hours_through": the hours whose rows in `hours` hold all of
// their minutes' figures (both there, or no hour does).
constexpr const char* kHoursFromFact = "hours_from";
constexpr const char* kHoursThroughFact = "hours_through";
// The last minute whose figures are written: the later of the fact and the
// newest minute stored, else nullopt.
std::optional<int64_t> minutes_through(SqliteDatabase& database);
struct HourSpan {
  int64_t from;
  int64_t through;
};
// The hours that `hours` holds whole, if any.
std::optional<HourSpan> stored_hours(SqliteDatabase& database);
// The fact's value, or `otherwise` when the file has none.
double read_fact(SqliteDatabase& database, const char* name, double otherwise);

// The time of the newest reading, result or flagged spell in the file, or minus infinity.
double newest_row_time(SqliteDatabase& database);

class HistoryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens or creates the database at `path` (and its folder), holds it
// exclusively for this connection until it is closed, so that a second
// instance of the program fails at once instead of writing beside this one,
// and sets it up: write-ahead log, synchronous=NORMAL (a crash loses at most
// the last transactions, never the file's consistency), no vacuum (freed pages are used again),
// at most `size_limit` bytes (no less than kSmallestSizeLimit), and the
// tables.
//
// SQLite's quick check, which reads the whole file, runs only when the last
// run did not close the file in order (a kill, a crash, a power cut).
// A file that is not a database, or that fails the quick check, is
// renamed "<name>.corrupt-YYYYMMDD-HHMMSS" (UTC) with its -wal and -shm
// files, a WARNING says so, and a new database is started in its place.
// Throws HistoryFileError naming the file and the cause when it cannot be
// opened, is locked by another connection or was written by a newer version.
std::unique_ptr<SqliteDatabase> open_history_file(const std::filesystem::path& path,
                                                  uint64_t size_limit);

// The name a damaged file is given: "history.sqlite3.corrupt-20261216-205525".
std::filesystem::path corrupt_file_name(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point when);

// The path as UTF-8, as SQLite and the log want it.
std::string utf8_path(const std::filesystem::path& path);

}  // namespace zarvo
