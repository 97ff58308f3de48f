#include "store/history_rows.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"
#include "store/history_file.h"
#include "store/sqlite_database.h"

namespace zarvo {

namespace {

// The figures of the minutes first..last that are not written yet, from
// their stored readings; members new to the file numbered after the known
// ones, in the order the readings had them.
void read_open_minutes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute,
                       const RowVisitor<MinuteRow>& visit) {
  MinuteAggregates minutes;
  SqliteStatement readings(database,
                           "SELECT time, body FROM readings WHERE second BETWEEN ?1 AND ?2 "
                           "ORDER BY second");
  readings.bind(1, first_minute * 60).bind(2, last_minute * 60 + 59);
  while (readings.step()) {
    try {
      const Json reading = parse_json(readings.text(1));
      if (reading.is_object()) {
        minutes.add(readings.real(0), reading.as_object());
      }
    } catch (const std::exception&) {
      // Not written by this program: no figures to take from it.
    }
  }
  if (minutes.summaries().empty()) {
    return;
  }
  std::unordered_map<std::string, int64_t> ids;
  int64_t next_id = 1;
  SqliteStatement members(database, "SELECT id, name FROM members");
  while (members.step()) {
    ids.emplace(std::string(members.text(1)), members.integer(0));
    next_id = std::max(next_id, members.integer(0) + 1);
  }
  for (const std::string& name : minutes.names()) {
    if (ids.emplace(name, next_id).second) {
      ++next_id;
    }
  }
  std::map<std::pair<int64_t, int64_t>, std::pair<const std::string*, MinuteSummary>> ordered;
  for (const auto& [key, figures] : minutes.summaries()) {
    ordered.emplace(std::pair{key.first, ids.at(key.second)}, std::pair{&key.second, figures});
  }
  for (const auto& [key, named] : ordered) {
    if (!visit({key.first, key.second, *named.first, named.second})) {
      return;
    }
  }
}

}  // namespace

void read_readings(SqliteDatabase& database, int64_t first_second, int64_t last_second,
                   int64_t step, const RowVisitor<ReadingRow>& visit) {
  // The seconds are chosen from the key alone, so the bodies of the readings
  // left out are never read.
  SqliteStatement rows(database,
                       "SELECT second, time, body FROM readings WHERE second IN "
                       "(SELECT min(second) FROM readings WHERE second BETWEEN ?1 AND ?2 "
                       "GROUP BY (second - ((second % ?3) + ?3) % ?3) / ?3) "
                       "ORDER BY second");
  rows.bind(1, first_second).bind(2, last_second).bind(3, step > 1 ? step : int64_t{1});
  while (rows.step()) {
    if (!visit({rows.integer(0), rows.real(1), rows.text(2)})) {
      return;
    }
  }
}

RowSizes reading_sizes(SqliteDatabase& database, int64_t first_second, int64_t last_second) {
  // A blob's length is in its record's header: the bodies are not read.
  SqliteStatement sizes(database,
                        "SELECT count(*), total(length(CAST(body AS BLOB))) FROM readings "
                        "WHERE second BETWEEN ?1 AND ?2");
  sizes.bind(1, first_second).bind(2, last_second);
  RowSizes found;
  if (sizes.step()) {
    found = {sizes.integer(0), static_cast<int64_t>(sizes.real(1))};
  }
  return found;
}

void read_minutes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute,
                  const RowVisitor<MinuteRow>& visit) {
  SqliteStatement rows(database,
                       "SELECT minutes.minute, minutes.member, members.name, minutes.count, "
                       "minutes.low, minutes.total, minutes.high FROM minutes "
                       "JOIN members ON members.id = minutes.member "
                       "WHERE minutes.minute BETWEEN ?1 AND ?2 "
                       "ORDER BY minutes.minute, minutes.member");
  // The newest minutes' figures are written once they are complete; until
  // then they come from the readings.
  const std::optional<int64_t> through = minutes_through(database);
  const int64_t stored_until = through ? std::min(*through, last_minute) : first_minute - 1;
  rows.bind(1, first_minute).bind(2, stored_until);
  while (rows.step()) {
    MinuteRow row{rows.integer(0), rows.integer(1), rows.text(2), {}};
    row.figures.count = rows.integer(3);
    row.figures.low = rows.real(4);
    row.figures.total = rows.real(5);
    row.figures.high = rows.real(6);
    if (!visit(row)) {
      return;
    }
  }
  if (stored_until < last_minute) {
    read_open_minutes(database, std::max(first_minute, stored_until + 1), last_minute, visit);
  }
}

RowSizes minute_sizes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute) {
  SqliteStatement sizes(database,
                        "SELECT count(*), total(length(members.name)) FROM minutes "
                        "JOIN members ON members.id = minutes.member "
                        "WHERE minutes.minute BETWEEN ?1 AND ?2");
  sizes.bind(1, first_minute).bind(2, last_minute);
  RowSizes found;
  if (sizes.step()) {
    found = {sizes.integer(0), static_cast<int64_t>(sizes.real(1))};
  }
  return found;
}

void read_results(SqliteDatabase& database, double after, double until, size_t most,
                  const RowVisitor<ResultRow>& visit) {
  SqliteStatement rows(database,
                       "SELECT time, body FROM inferences WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC, id DESC LIMIT ?3");
  rows.bind(1, after).bind(2, until).bind(3, static_cast<int64_t>(most));
  while (rows.step()) {
    if (!visit({rows.real(0), rows.text(1)})) {
      return;
    }
  }
}

std::vector<double> result_times(SqliteDatabase& database, double after, double until,
                                 size_t most) {
  SqliteStatement rows(database,
                       "SELECT time FROM inferences WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC, id DESC LIMIT ?3");
  rows.bind(1, after).bind(2, until).bind(3, static_cast<int64_t>(most));
  std::vector<double> times;
  while (rows.step()) {
    times.push_back(rows.real(0));
  }
  return times;
}

}  // namespace zarvo
