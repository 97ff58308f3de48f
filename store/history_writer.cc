#include "store/history_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json_text.h"
#include "store/minute_aggregates.h"

namespace zarvo {

namespace {

// The oldest rows go when the rows fill this share of the bound, until they
// fill the second share: room for many batches before the next round.
constexpr double kPruneAt = 0.9;
constexpr double kPruneTo = 0.75;
// Each round of keep_within drops this share of a table's oldest rows.
constexpr int64_t kDropShare = 8;
// How often rows past their retention are dropped.
constexpr std::chrono::seconds kExpiryInterval{600};
constexpr double kNoTime = std::numeric_limits<double>::infinity();
// A write that found no room drops this share of the oldest readings.
constexpr int64_t kRoomShare = 4;

// The tables in the order in which their oldest rows are given up.
constexpr HistoryWriter::AgedTable kGivenUpFirst[] = {
    {"readings", "second"}, {"minutes", "minute"}, {"inferences", "id"}};

}  // namespace

HistoryWriter::HistoryWriter(SqliteDatabase& database, HistoryRetention retention,
                             uint64_t size_limit)
    : m_database(database),
      m_retention(retention),
      m_size_limit(size_limit),
      m_insert_reading(database,
                       "INSERT OR IGNORE INTO readings (second, time, body) VALUES (?1, ?2, ?3)"),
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
      m_drop_inferences(database, "DELETE FROM inferences WHERE time < ?1") {}

void HistoryWriter::write(const PendingRows& rows) {
  if (rows.empty()) {
    return;
  }
  try {
    write_once(rows);
  } catch (const SqliteError& failure) {
    m_member_ids.clear();
    m_last_expiry = -kNoTime;
    if (failure.code() != SQLITE_FULL) {
      throw;
    }
    drop_oldest(kGivenUpFirst[0], kRoomShare);
    give_back_free_pages();
    write_once(rows);
  }
  if (static_cast<double>(used_bytes()) > kPruneAt * static_cast<double>(m_size_limit)) {
    keep_within(static_cast<uint64_t>(kPruneTo * static_cast<double>(m_size_limit)));
  }
}

void HistoryWriter::write_once(const PendingRows& rows) {
  SqliteTransaction transaction(m_database);
  double newest = -kNoTime;
  MinuteAggregates minutes;
  for (const PendingReading& row : rows.readings) {
    m_insert_reading.bind(1, static_cast<int64_t>(std::floor(row.time)))
        .bind(2, row.time)
        .bind(3, to_json_text(Json(row.reading)))
        .run();
    // A second already stored (a restart within it, a clock set back) keeps
    // its first reading, and only that one counts in its minute.
    if (m_database.changes() == 1) {
      minutes.add(row.time, row.reading);
    }
    newest = std::max(newest, row.time);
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
  for (const PendingInference& row : rows.inferences) {
    m_insert_inference.bind(1, row.time).bind(2, to_json_text(row.result)).run();
    newest = std::max(newest, row.time);
  }
  // Aged rows go every few minutes rather than with every batch: each
  // round rewrites the pages at the old end of every table. A clock set
  // back by more than that counts as time gone by too.
  if (std::abs(newest - m_last_expiry) >= static_cast<double>(kExpiryInterval.count())) {
    drop_expired(newest);
    m_last_expiry = newest;
  }
  transaction.commit();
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

void HistoryWriter::drop_expired(double newest) {
  const double readings_from = newest - static_cast<double>(m_retention.readings.count());
  const double others_from =
      newest - static_cast<double>(m_retention.minutes_and_inferences.count());
  m_drop_readings.bind(1, static_cast<int64_t>(std::floor(readings_from))).run();
  m_drop_minutes.bind(1, minute_of(others_from)).run();
  m_drop_inferences.bind(1, others_from).run();
}

uint64_t HistoryWriter::used_bytes() {
  const int64_t pages =
      m_database.integer_of("PRAGMA page_count") - m_database.integer_of("PRAGMA freelist_count");
  return static_cast<uint64_t>(pages * m_database.integer_of("PRAGMA page_size"));
}

void HistoryWriter::keep_within(uint64_t bytes) {
  for (const AgedTable& table : kGivenUpFirst) {
    while (used_bytes() > bytes && drop_oldest(table, kDropShare)) {
    }
  }
  give_back_free_pages();
}

bool HistoryWriter::drop_oldest(const AgedTable& table, int64_t share) {
  const std::string name = table.name;
  const std::string age = table.age_column;
  // Everything up to the row 1/share of the way in, at least the oldest.
  m_database.execute("DELETE FROM " + name + " WHERE " + age + " <= (SELECT " + age + " FROM " +
                     name + " ORDER BY " + age + " LIMIT 1 OFFSET (SELECT count(*) / " +
                     std::to_string(share) + " FROM " + name + "))");
  return m_database.changes() > 0;
}

// Hands the free pages back, so that the file shrinks, and empties the log
// into it, so that the log does not hold the old pages either.
void HistoryWriter::give_back_free_pages() {
  m_database.execute("PRAGMA incremental_vacuum");
  m_database.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace zarvo
