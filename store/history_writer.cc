#include "store/history_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/json_text.h"
#include "common/log.h"
#include "store/history_file.h"
#include "store/minute_aggregates.h"

namespace zarvo {

namespace {

// The oldest rows go when the rows fill this share of the bound, until they
// fill the second share: room for many batches before the next round.
constexpr double kPruneAt = 0.9;
constexpr double kPruneTo = 0.75;
// How often rows past their retention are dropped. A round writes the pages
// at the old end of every table, and each leaf it empties before freeing it
// (the log keeps every page a transaction touched), about as many pages
// as it frees: hourly rounds write a twentieth less in an hour than rounds
// every ten minutes, and keep a reading at most an hour past its day.
constexpr std::chrono::seconds kExpiryInterval{3600};
// The complete minutes wait for their figures until there are this many:
// written together they take about half the pages that a few rows with
// every batch do, and the reading side takes the open ones from their
// readings meanwhile.
constexpr int64_t kMinutesAtOnce = 10;
// Each step of the bound drops at most this share of a table's span of time.
constexpr double kStretchShare = 1.0 / 8;
// A write that found no room drops the oldest rows until they take this
// share of what they took.
constexpr double kRoomShare = 0.75;

// A table that ages, its rows keyed by a time: the time of a key is
// key * unit seconds.
struct AgedTable {
  const char* name;
  const char* key;
  double unit;
};

constexpr AgedTable kAgedTables[] = {{"readings", "second", 1.0},
                                     {"minutes", "minute", 60.0},
                                     {"hours", "hour", 3600.0},
                                     {"inferences", "time", 0.0},
                                     {"flagged", "time", 0.0}};

// The hours a file of the build before gains from its minutes with each
// write, until they reach back to its oldest minute: a few tens of
// milliseconds each.
constexpr int64_t kHoursFilledAtOnce = 72;

int64_t hour_of_minute(int64_t minute) { return (minute - ((minute % 60) + 60) % 60) / 60; }

std::optional<int64_t> integer_fact(SqliteDatabase& database, const char* name) {
  const double value = read_fact(database, name, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

// Where the minutes' figures go on from: the last minute written, else the
// minute before the oldest reading (a file whose minutes are all open).
std::optional<int64_t> last_closed_minute(SqliteDatabase& database) {
  if (const std::optional<int64_t> through = minutes_through(database)) {
    return through;
  }
  SqliteStatement oldest(database, "SELECT min(second) FROM readings");
  std::optional<int64_t> minute;
  if (oldest.step() && !oldest.is_null(0)) {
    minute = minute_of(static_cast<double>(oldest.integer(0))) - 1;
  }
  oldest.run();
  return minute;
}

struct Span {
  const AgedTable* table;
  double oldest;  // seconds
  double newest;
};

std::optional<Span> span_of(SqliteDatabase& database, const AgedTable& table) {
  SqliteStatement range(database, std::string("SELECT min(") + table.key + "), max(" + table.key +
                                      ") FROM " + table.name);
  if (!range.step() || range.is_null(0)) {
    return std::nullopt;
  }
  const double unit = table.unit > 0 ? table.unit : 1.0;
  Span span{&table, range.real(0) * unit, range.real(1) * unit};
  range.run();
  return span;
}

}  // namespace

HistoryWriter::HistoryWriter(SqliteDatabase& database, HistoryRetention retention,
                             uint64_t size_limit)
    : m_database(database),
      m_retention(retention),
      m_size_limit(size_limit),
      m_chunk_bytes(history_file_limits(size_limit).largest_transaction),
      m_insert_reading(database,
                       "INSERT OR IGNORE INTO readings (second, time, body, shape) "
                       "VALUES (?1, ?2, ?3, ?4)"),
      m_merge_minute(database,
                     "INSERT INTO minutes (minute, member, count, low, total, high) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (minute, member) DO UPDATE SET "
                     "count = count + excluded.count, low = min(low, excluded.low), "
                     "total = total + excluded.total, high = max(high, excluded.high)"),
      m_find_member(database, "SELECT id FROM members WHERE name = ?1"),
      m_insert_member(database, "INSERT INTO members (name) VALUES (?1)"),
      m_insert_inference(database, "INSERT INTO inferences (time, body) VALUES (?1, ?2)"),
      m_drop_readings(database, "DELETE FROM readings WHERE second < ?1"),
      m_drop_minutes(database, "DELETE FROM minutes WHERE minute < ?1"),
      m_drop_hours(database, "DELETE FROM hours WHERE hour < ?1"),
      m_merge_hours(database,
                    "INSERT OR REPLACE INTO hours (hour, member, count, low, total, high) "
                    "SELECT minute / 60, member, sum(count), min(low), sum(total), max(high) "
                    "FROM minutes WHERE minute BETWEEN ?1 AND ?2 GROUP BY minute / 60, member"),
      m_drop_inferences(database, "DELETE FROM inferences WHERE time < ?1"),
      m_put_flagged(database, "INSERT OR REPLACE INTO flagged (time, body) VALUES (?1, ?2)"),
      m_drop_flagged(database, "DELETE FROM flagged WHERE time < ?1"),
      m_set_fact(database, "INSERT OR REPLACE INTO facts (name, value) VALUES (?1, ?2)"),
      m_readings_between(database,
                         "SELECT time, body, shape FROM readings WHERE second BETWEEN ?1 AND ?2 "
                         "ORDER BY second"),
      m_shapes(database),
      m_minutes_through(last_closed_minute(database)),
      m_hours{integer_fact(database, kHoursFromFact), integer_fact(database, kHoursThroughFact)} {}

void HistoryWriter::write(PendingRows& rows, double now) {
  while (!rows.empty()) {
    try {
      write_chunk(rows, now);
    } catch (const SqliteError& failure) {
      m_member_ids.clear();
      m_shapes.forget();
      if (failure.code() != SQLITE_FULL) {
        throw;
      }
      // Deleting writes little (the pages' new state, never the rows), and
      // into the log that is already there; the freed pages then take the
      // new rows without the file growing.
      const uint64_t used = used_bytes();
      if (used + 2 * m_chunk_bytes >= history_file_limits(m_size_limit).file_bytes) {
        tell_of_bound();
      }
      const auto room = static_cast<uint64_t>(kRoomShare * static_cast<double>(used));
      while (used_bytes() > room && drop_oldest_stretch()) {
      }
      try {
        write_chunk(rows, now);
      } catch (const SqliteError&) {
        // Undone too: the ids it gave are not in the file.
        m_member_ids.clear();
        m_shapes.forget();
        throw;
      }
    }
  }
  const auto file_bytes = static_cast<double>(history_file_limits(m_size_limit).file_bytes);
  if (static_cast<double>(used_bytes()) > kPruneAt * file_bytes) {
    keep_within(static_cast<uint64_t>(kPruneTo * file_bytes));
  }
}

void HistoryWriter::write_chunk(PendingRows& rows, double now) {
  SqliteTransaction transaction(m_database);
  size_t bytes = 0;
  size_t readings = 0;
  double newest = -std::numeric_limits<double>::infinity();
  double oldest = std::numeric_limits<double>::infinity();
  for (const PendingReading& row : rows.readings) {
    if (bytes >= m_chunk_bytes) {
      break;
    }
    const EncodedReading encoded = m_shapes.encode(row.reading);
    ++readings;
    if (encoded.body.size() > m_chunk_bytes) {
      logger().warn("History: a reading of {} bytes is more than the history file can hold; "
                    "left out of it",
                    encoded.body.size());
      continue;
    }
    bytes += encoded.body.size();
    // A second already stored (a restart within it) keeps its first
    // reading, and only that one counts in its minute.
    m_insert_reading.bind(1, static_cast<int64_t>(std::floor(row.time)))
        .bind(2, row.time)
        .bind(3, encoded.body)
        .bind(4, encoded.shape)
        .run();
    newest = std::max(newest, row.time);
    oldest = std::min(oldest, row.time);
  }
  // The minutes before the newest reading's are complete: their figures go
  // in one row per member, once, ten minutes at a time.
  std::optional<int64_t> through = m_minutes_through;
  if (std::isfinite(newest)) {
    if (!through) {
      through = minute_of(oldest) - 1;
    }
    const int64_t last_complete = minute_of(newest) - 1;
    if (last_complete - *through >= kMinutesAtOnce) {
      close_minutes_through(*through, last_complete);
      through = last_complete;
    }
  }
  size_t inferences = 0;
  for (const PendingInference& row : rows.inferences) {
    if (bytes >= m_chunk_bytes) {
      break;
    }
    const std::string body = to_json_text(row.result);
    ++inferences;
    if (body.size() > m_chunk_bytes) {
      logger().warn("History: a result of {} bytes is more than the history file can hold; "
                    "left out of it",
                    body.size());
      continue;
    }
    bytes += body.size();
    m_insert_inference.bind(1, row.time).bind(2, body).run();
  }
  size_t flagged = 0;
  for (const PendingFlagged& row : rows.flagged) {
    if (bytes >= m_chunk_bytes) {
      break;
    }
    const std::string body = to_json_text(row.entry);
    ++flagged;
    if (body.size() > m_chunk_bytes) {
      logger().warn("History: a flagged reading of {} bytes is more than the history file can "
                    "hold; left out of it",
                    body.size());
      continue;
    }
    bytes += body.size();
    m_put_flagged.bind(1, row.time).bind(2, body).run();
  }
  // Aged rows go every few minutes rather than with every batch: each
  // round rewrites the pages at the old end of every table.
  const bool expire = now - m_last_expiry >= static_cast<double>(kExpiryInterval.count());
  if (expire) {
    // The minutes of the readings that go keep their figures.
    const int64_t expiring =
        minute_of(now - static_cast<double>(m_retention.readings.count()));
    if (through && expiring > *through) {
      close_minutes_through(*through, expiring);
      through = expiring;
    }
    drop_expired(now);
  }
  const Hours hours = through ? close_hours(*through) : m_hours;
  transaction.commit();
  m_minutes_through = through;
  m_hours = hours;
  if (expire) {
    m_last_expiry = now;
  }
  rows.readings.erase(rows.readings.begin(), rows.readings.begin() + readings);
  rows.inferences.erase(rows.inferences.begin(), rows.inferences.begin() + inferences);
  rows.flagged.erase(rows.flagged.begin(), rows.flagged.begin() + flagged);
}

void HistoryWriter::close_minutes_through(int64_t through, int64_t to) {
  // The newest minute row says how far the minutes are written; the fact
  // only where it cannot: a fact written every minute cost a tenth of what
  // an hour writes.
  if (!close_minutes(through + 1, to)) {
    set_fact(kMinutesThroughFact, static_cast<double>(to));
  }
}

HistoryWriter::Hours HistoryWriter::close_hours(int64_t minutes_through) {
  const int64_t newest = hour_of_minute(minutes_through + 1) - 1;
  Hours hours = m_hours;
  if (!hours.from || !hours.through) {
    hours = {newest + 1, newest, false};
  }
  if (newest > *hours.through) {
    write_hours(*hours.through + 1, newest);
    hours.through = newest;
  }
  if (!hours.reach_back) {
    const int64_t oldest = hour_of_minute(
        m_database.integer_of("SELECT coalesce(min(minute), " +
                              std::to_string((*hours.from) * 60) + ") FROM minutes"));
    if (oldest < *hours.from) {
      const int64_t start = std::max(oldest, *hours.from - kHoursFilledAtOnce);
      write_hours(start, *hours.from - 1);
      hours.from = start;
    }
    hours.reach_back = *hours.from <= oldest;
  }
  if (hours.from != m_hours.from) {
    set_fact(kHoursFromFact, static_cast<double>(*hours.from));
  }
  if (hours.through != m_hours.through) {
    set_fact(kHoursThroughFact, static_cast<double>(*hours.through));
  }
  return hours;
}

void HistoryWriter::write_hours(int64_t from, int64_t to) {
  m_merge_hours.bind(1, from * 60).bind(2, to * 60 + 59).run();
}

bool HistoryWriter::close_minutes(int64_t from, int64_t to) {
  MinuteAggregates minutes;
  ShapeReader shapes(m_database);
  m_readings_between.bind(1, from * 60).bind(2, to * 60 + 59);
  while (m_readings_between.step()) {
    try {
      const Json reading =
          parse_json(shapes.text(m_readings_between.integer(2), m_readings_between.text(1)));
      if (reading.is_object()) {
        minutes.add(m_readings_between.real(0), reading.as_object());
      }
    } catch (const std::exception&) {
      // Not written by this program: no figures to take from it.
    }
  }
  // Members new to the file are numbered in the order the readings had
  // them, which is the order in which the CSV export shows them.
  for (const std::string& name : minutes.names()) {
    member_id(name);
  }
  for (const auto& [key, summary] : minutes.summaries()) {
    m_merge_minute.bind(1, key.first)
        .bind(2, member_id(key.second))
        .bind(3, summary.count)
        .bind(4, summary.low)
        .bind(5, summary.total)
        .bind(6, summary.high)
        .run();
  }
  return !minutes.summaries().empty() && minutes.summaries().rbegin()->first.first == to;
}

int64_t HistoryWriter::member_id(const std::string& name) {
  if (const auto known = m_member_ids.find(name); known != m_member_ids.end()) {
    return known->second;
  }
  int64_t id = 0;
  m_find_member.bind(1, name);
  if (m_find_member.step()) {
    id = m_find_member.integer(0);
    m_find_member.run();
  } else {
    m_insert_member.bind(1, name).run();
    id = sqlite3_last_insert_rowid(m_database.handle());
  }
  m_member_ids.emplace(name, id);
  return id;
}

void HistoryWriter::drop_expired(double now) {
  const double readings_from = now - static_cast<double>(m_retention.readings.count());
  const double others_from = now - static_cast<double>(m_retention.minutes_and_inferences.count());
  m_drop_readings.bind(1, static_cast<int64_t>(std::floor(readings_from))).run();
  m_drop_minutes.bind(1, minute_of(others_from)).run();
  m_drop_hours.bind(1, hour_of_minute(minute_of(others_from))).run();
  m_drop_inferences.bind(1, others_from).run();
  m_drop_flagged.bind(1, others_from).run();
}

void HistoryWriter::set_fact(const char* name, double value) {
  m_set_fact.bind(1, std::string_view(name)).bind(2, value).run();
}

uint64_t HistoryWriter::used_bytes() {
  const int64_t pages =
      m_database.integer_of("PRAGMA page_count") - m_database.integer_of("PRAGMA freelist_count");
  return static_cast<uint64_t>(pages * m_database.integer_of("PRAGMA page_size"));
}

void HistoryWriter::keep_within(uint64_t bytes) {
  if (used_bytes() <= bytes) {
    return;
  }
  tell_of_bound();
  while (used_bytes() > bytes && drop_oldest_stretch()) {
  }
  give_back_free_pages();
}

void HistoryWriter::tell_of_bound() {
  if (m_told_of_bound) {
    return;
  }
  m_told_of_bound = true;
  logger().warn(
      "History: the file has reached its bound of {} bytes; from now on its oldest rows make "
      "room for new ones",
      m_size_limit);
}

// The table whose oldest row is the oldest of all loses its rows up to the
// next table's oldest row, at most a share of its own span, at least one
// key: the oldest rows of the whole history go first, whatever their kind.
bool HistoryWriter::drop_oldest_stretch() {
  std::optional<Span> oldest;
  double next = std::numeric_limits<double>::infinity();
  for (const AgedTable& table : kAgedTables) {
    const std::optional<Span> span = span_of(m_database, table);
    if (!span) {
      continue;
    }
    if (!oldest || span->oldest < oldest->oldest) {
      if (oldest) {
        next = std::min(next, oldest->oldest);
      }
      oldest = span;
    } else {
      next = std::min(next, span->oldest);
    }
  }
  if (!oldest) {
    return false;
  }
  const AgedTable& table = *oldest->table;
  double cutoff = std::min(next, oldest->oldest + kStretchShare * (oldest->newest - oldest->oldest));
  // Keys are whole units (seconds, minutes) but for the inferences' times.
  const double unit = table.unit > 0 ? table.unit : 0.0;
  const std::string sql =
      std::string("DELETE FROM ") + table.name + " WHERE " + table.key + " < ?1";
  SqliteStatement drop(m_database, sql);
  if (unit > 0) {
    drop.bind(1, std::max(static_cast<int64_t>(std::ceil(cutoff / unit)),
                          static_cast<int64_t>(oldest->oldest / unit) + 1));
  } else {
    drop.bind(1, std::max(cutoff, std::nextafter(oldest->oldest, cutoff + 1.0)));
  }
  drop.run();
  return m_database.changes() > 0;
}

// Hands the free pages back, so that the file shrinks, a few at a time, so
// that the log, checkpointed between the steps, stays small beside it.
void HistoryWriter::give_back_free_pages() {
  // Only files of the build before can: new ones keep their pages for
  // new rows.
  if (m_database.integer_of("PRAGMA auto_vacuum") != 2) {
    return;
  }
  const int64_t page_size = m_database.integer_of("PRAGMA page_size");
  const int64_t step = std::max<int64_t>(
      static_cast<int64_t>(history_file_limits(m_size_limit).log_bytes) / page_size / 4, 1);
  while (m_database.integer_of("PRAGMA freelist_count") > 0) {
    m_database.execute("PRAGMA incremental_vacuum(" + std::to_string(step) + ")");
    m_database.execute("PRAGMA wal_checkpoint(PASSIVE)");
  }
}

}  // namespace zarvo
