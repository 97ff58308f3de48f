// Opening the history's database file, ready for the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace zarvo {

class SqliteDatabase;

// The smallest bound a file can have: SQLite's own tables and the first
// page of each of the history's take a few pages of it already.
constexpr uint64_t kSmallestSizeLimit = 128 * 1024;

class HistoryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens or creates the database at `path` (and its folder), holds it
// exclusively for this connection until it is closed, so that a second
// instance of the program fails at once instead of writing beside this one,
// and sets it up: write-ahead log, synchronous=NORMAL (a crash loses at most
// the last transactions, never the file's consistency), incremental vacuum,
// at most `size_limit` bytes (no less than kSmallestSizeLimit), and the
// tables.
//
// A file that is not a database, or that fails SQLite's quick check, is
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
