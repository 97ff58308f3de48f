#include "store/history_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/log.h"
#include "common/timestamp.h"
#include "store/sqlite_database.h"

namespace zarvo {

namespace {

constexpr int64_t kSchemaVersion = 3;
constexpr std::chrono::milliseconds kBusyTimeout{100};
// Every batch's commit writes each page it touches whole, to the log and
// later to the file: the last page of each table, the tables' inner pages,
// the file's header, while a 10 s batch of readings holds about 600 bytes
// (reading_shapes.h). With 512-byte pages an hour at 1 Hz writes a quarter
// less than with 1 KiB, half as much as with SQLite's usual 4 KiB
// (bench/store_before_after.py). Only new files get them.
constexpr int64_t kPageSize = 512;

// Readings: at most one a second, keyed by that second, their members'
// names in `shapes` (reading_shapes.h). Minutes: the figures
// of minute_aggregates.h per minute and member, the member named through
// `members` so that its name is stored once; hours: the same per complete
// hour, from its minutes, for long ranges. Inferences: each result or
// error object as JSON text. Flagged: the device's flagged spells, one row
// per spell keyed by its first reading's time, its entry as JSON text
// (anomaly_explanation.h). Facts: see history_file.h.
constexpr const char* kSchema = R"(
CREATE TABLE readings (second INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL,
                       shape INTEGER NOT NULL DEFAULT 0);
CREATE TABLE shapes (id INTEGER PRIMARY KEY, names TEXT NOT NULL UNIQUE);
CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE minutes (minute INTEGER NOT NULL, member INTEGER NOT NULL, count INTEGER NOT NULL,
                      low REAL NOT NULL, total REAL NOT NULL, high REAL NOT NULL,
                      PRIMARY KEY (minute, member)) WITHOUT ROWID;
CREATE TABLE hours (hour INTEGER NOT NULL, member INTEGER NOT NULL, count INTEGER NOT NULL,
                    low REAL NOT NULL, total REAL NOT NULL, high REAL NOT NULL,
                    PRIMARY KEY (hour, member)) WITHOUT ROWID;
CREATE TABLE inferences (id INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL);
CREATE INDEX inferences_by_time ON inferences (time);
CREATE TABLE flagged (time REAL PRIMARY KEY, body TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE facts (name TEXT PRIMARY KEY, value) WITHOUT ROWID;
PRAGMA user_version = 3;
)";

constexpr const char* kFactsTable = "CREATE TABLE facts (name TEXT PRIMARY KEY, value) WITHOUT ROWID";

// From the first schema: the readings' shapes and the hours. The readings
// there keep their whole texts (shape 0); the column's default costs them no
// rewrite. The hours are filled from the minutes by the writer, a few days
// at a time (history_writer.h).
constexpr const char* kSince1 = R"(
ALTER TABLE readings ADD COLUMN shape INTEGER NOT NULL DEFAULT 0;
CREATE TABLE shapes (id INTEGER PRIMARY KEY, names TEXT NOT NULL UNIQUE);
CREATE TABLE hours (hour INTEGER NOT NULL, member INTEGER NOT NULL, count INTEGER NOT NULL,
                    low REAL NOT NULL, total REAL NOT NULL, high REAL NOT NULL,
                    PRIMARY KEY (hour, member)) WITHOUT ROWID;
PRAGMA user_version = 2;
)";

// From the second schema: the flagged spells, a table of their own that the
// rows before need not know.
constexpr const char* kSince2 = R"(
CREATE TABLE flagged (time REAL PRIMARY KEY, body TEXT NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 3;
)";

// A file that is there but is no usable database.
class DamagedFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool is_damage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

bool is_lock(int code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

bool has_table(SqliteDatabase& database, const char* name) {
  SqliteStatement found(database, "SELECT count(*) FROM sqlite_schema WHERE name = ?1");
  found.bind(1, std::string_view(name));
  const bool there = found.step() && found.integer(0) > 0;
  found.run();
  return there;
}

void set_up(SqliteDatabase& database, const std::string& shown, uint64_t size_limit) {
  database.execute("PRAGMA busy_timeout = " + std::to_string(kBusyTimeout.count()));
  // Before the first access, so that the write-ahead log needs no shared
  // memory file and the lock, once taken, is held until the connection closes.
  database.execute("PRAGMA locking_mode = EXCLUSIVE");
  // Both take effect only in a new file, before its first table.
  database.execute("PRAGMA page_size = " + std::to_string(kPageSize));
  // No vacuum: the pages of aged-out rows are used again in place, while
  // keeping their places in the file's pointer map (auto_vacuum) added a
  // sixth to what a day writes. Files made before keep theirs.
  database.execute("PRAGMA auto_vacuum = NONE");
  if (database.text_of("PRAGMA journal_mode = WAL") != "wal") {
    throw HistoryFileError("cannot use a write-ahead log for " + shown);
  }
  database.execute("PRAGMA synchronous = NORMAL");
  // Deleted rows need not be overwritten: nothing here is secret, and
  // zeroing the pages of every aged-out row doubles what a day writes.
  database.execute("PRAGMA secure_delete = OFF");

  const int64_t version = database.integer_of("PRAGMA user_version");
  if (version > kSchemaVersion) {
    throw HistoryFileError(shown + " was written by a newer version (schema " +
                           std::to_string(version) + ")");
  }
  const bool had_facts = version > 0 && has_table(database, "facts");
  if (!had_facts || read_fact(database, kClosedFact, 0) != 1) {
    if (const std::string check = database.text_of("PRAGMA quick_check"); check != "ok") {
      throw DamagedFile("quick check: " + check);
    }
  }
  if (version == 0) {
    SqliteTransaction transaction(database);
    database.execute(kSchema);
    transaction.commit();
  } else if (version == 1) {
    SqliteTransaction transaction(database);
    if (!had_facts) {
      // The first files of the first schema lack this table too.
      database.execute(kFactsTable);
    }
    database.execute(kSince1);
    database.execute(kSince2);
    transaction.commit();
  } else if (version == 2) {
    SqliteTransaction transaction(database);
    database.execute(kSince2);
    transaction.commit();
  }
  bound_history_file(database, size_limit);
}

// Opens and sets up the file; a damaged one throws DamagedFile.
std::unique_ptr<SqliteDatabase> open_once(const std::filesystem::path& path, uint64_t size_limit) {
  const std::string shown = utf8_path(path);
  try {
    auto database = std::make_unique<SqliteDatabase>(shown);
    set_up(*database, shown, size_limit);
    return database;
  } catch (const SqliteError& failure) {
    if (is_damage(failure.code())) {
      throw DamagedFile(failure.what());
    }
    if (is_lock(failure.code())) {
      throw HistoryFileError(shown + " is in use by another program (" + failure.what() + ")");
    }
    throw HistoryFileError("cannot open " + shown + " (" + failure.what() + ")");
  }
}

std::filesystem::path with_suffix(std::filesystem::path path, const std::string& suffix) {
  path += suffix;
  return path;
}

void rename_if_there(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (!std::filesystem::exists(from, error)) {
    return;
  }
  std::filesystem::rename(from, to, error);
  if (error) {
    throw HistoryFileError("cannot rename " + utf8_path(from) + " to " + utf8_path(to) + ": " +
                           error.message());
  }
}

// Renames the file and the log and shared memory files beside it, so that
// SQLite finds them together should someone open the damaged copy.
std::filesystem::path move_aside(const std::filesystem::path& path) {
  std::filesystem::path aside = corrupt_file_name(path, std::chrono::system_clock::now());
  std::error_code error;
  for (int attempt = 2; std::filesystem::exists(aside, error); ++attempt) {
    aside = with_suffix(corrupt_file_name(path, std::chrono::system_clock::now()),
                        "-" + std::to_string(attempt));
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    rename_if_there(with_suffix(path, suffix), with_suffix(aside, suffix));
  }
  rename_if_there(path, aside);
  return aside;
}

}  // namespace

HistoryFileLimits history_file_limits(uint64_t size_limit) {
  const uint64_t bound = std::max(size_limit, kSmallestSizeLimit);
  HistoryFileLimits limits;
  limits.log_bytes = std::clamp<uint64_t>(bound / 16, 16 * 1024, 4 * 1024 * 1024);
  limits.file_bytes = bound - 2 * limits.log_bytes;
  limits.largest_transaction = static_cast<size_t>(limits.log_bytes / 2);
  return limits;
}

void bound_history_file(SqliteDatabase& database, uint64_t size_limit) {
  const HistoryFileLimits limits = history_file_limits(size_limit);
  const int64_t page_size = database.integer_of("PRAGMA page_size");
  const int64_t log_pages = std::max<int64_t>(static_cast<int64_t>(limits.log_bytes) / page_size, 4);
  // The hard bound: past it a write fails as on a full disk, and the store
  // makes room by dropping its oldest rows. The log is checkpointed once it
  // holds its share and cut back to it, so the two stay within the bound
  // together.
  database.execute("PRAGMA max_page_count = " +
                   std::to_string(static_cast<int64_t>(limits.file_bytes) / page_size));
  database.execute("PRAGMA wal_autocheckpoint = " + std::to_string(log_pages));
  database.execute("PRAGMA journal_size_limit = " + std::to_string(limits.log_bytes));
}

double read_fact(SqliteDatabase& database, const char* name, double otherwise) {
  SqliteStatement fact(database, "SELECT value FROM facts WHERE name = ?1");
  fact.bind(1, std::string_view(name));
  if (!fact.step() || fact.is_null(0)) {
    return otherwise;
  }
  const double value = fact.real(0);
  fact.run();
  return value;
}

std::optional<int64_t> minutes_through(SqliteDatabase& database) {
  // The fact is written only when closing minutes wrote no row (and files of
  // the build before wrote it always), so the later of the two is the one.
  SqliteStatement newest(database, "SELECT max(minute) FROM minutes");
  std::optional<int64_t> minute;
  if (newest.step() && !newest.is_null(0)) {
    minute = newest.integer(0);
  }
  newest.run();
  const double fact = read_fact(database, kMinutesThroughFact,
                                std::numeric_limits<double>::quiet_NaN());
  if (!std::isnan(fact)) {
    minute = std::max(minute.value_or(std::numeric_limits<int64_t>::min()),
                      static_cast<int64_t>(fact));
  }
  return minute;
}

std::optional<HourSpan> stored_hours(SqliteDatabase& database) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  const double from = read_fact(database, kHoursFromFact, none);
  const double through = read_fact(database, kHoursThroughFact, none);
  if (std::isnan(from) || std::isnan(through) || from > through) {
    return std::nullopt;
  }
  return HourSpan{static_cast<int64_t>(from), static_cast<int64_t>(through)};
}

double newest_row_time(SqliteDatabase& database) {
  SqliteStatement newest(database,
                         "SELECT max(coalesce((SELECT time FROM readings ORDER BY second DESC LIMIT 1), "
                         "-1e300), coalesce((SELECT max(time) FROM inferences), -1e300), "
                         "coalesce((SELECT max(time) FROM flagged), -1e300))");
  double time = -std::numeric_limits<double>::infinity();
  if (newest.step() && newest.real(0) > -1e300) {
    time = newest.real(0);
  }
  newest.run();
  return time;
}

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path corrupt_file_name(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point when) {
  std::filesystem::path aside = path;
  aside += ".corrupt-" + compact_utc_stamp(when);
  return aside;
}

std::unique_ptr<SqliteDatabase> open_history_file(const std::filesystem::path& path,
                                                  uint64_t size_limit) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      throw HistoryFileError("cannot create the folder " + utf8_path(path.parent_path()) + ": " +
                             error.message());
    }
  }
  try {
    return open_once(path, size_limit);
  } catch (const DamagedFile& damage) {
    const std::filesystem::path aside = move_aside(path);
    logger().warn("History: {} is damaged ({}); moved it to {} and started a new one",
                  utf8_path(path), damage.what(), utf8_path(aside));
  }
  try {
    return open_once(path, size_limit);
  } catch (const DamagedFile& damage) {
    throw HistoryFileError("cannot start a new database at " + utf8_path(path) + ": " +
                           damage.what());
  }
}

}  // namespace zarvo
