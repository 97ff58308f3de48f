/*
 * Reads stretches of the history file and hands them row by row to a visitor, which stops the
 * reading by returning false. Readings and minute figures come in ascending order of time;
 * results, their times and flagged spells come newest first, so that a row limit keeps the newest.
 * The minute figures are put together from up to three sources, one after the other: hour rows,
 * minute rows and, for the minutes not yet written, the readings themselves. The time ranges of
 * results and spells leave out their start and include their end.
 */
#include "store/history_rows.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"
#include "store/history_file.h"
#include "store/reading_shapes.h"
#include "store/sqlite_database.h"

namespace zarvo {

namespace {

// The figures of the minutes first..last that are not written yet, from
// their stored readings; members new to the file numbered after the known
// ones, in the order the readings had them.
void read_open_minutes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute,
                       const RowVisitor<MinuteRow>& visit) {
  MinuteAggregates minutes;
  ShapeReader shapes(database);
  SqliteStatement readings(database,
                           "SELECT time, body, shape FROM readings WHERE second BETWEEN ?1 AND ?2 "
                           "ORDER BY second");
  // Both ends are included, hence the 59: minute 10 alone is the seconds 600..659.
  readings.bind(1, first_minute * 60).bind(2, last_minute * 60 + 59);
  while (readings.step()) {
    try {
      const Json reading = parse_json(shapes.text(readings.integer(2), readings.text(1)));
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
    // Ends one past the highest id in use, so a gap is not filled: with ids 1, 2 and 5 known, the
    // first new member gets 6.
    next_id = std::max(next_id, members.integer(0) + 1);
  }
  for (const std::string& name : minutes.names()) {
    // The insertion succeeds only for a name not yet known, so a known one keeps its id and uses
    // up no number.
    if (ids.emplace(name, next_id).second) {
      ++next_id;
    }
  }
  // Sorted by minute and then member id, the order of the SQL in read_minutes, so a visitor sees
  // no difference where the stored rows end and these begin.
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
  ShapeReader shapes(database);
  // Gives the first reading of each group of `step` seconds. Groups are aligned to multiples of
  // the step since the epoch, not to first_second: with a step of 5, the seconds 12 and 14 share
  // the group 10..14 and 12 is taken. The double remainder rounds down below zero too, so second
  // -1 falls in group -1 and not in group 0.
  SqliteStatement rows(database,
                       "SELECT second, time, body, shape FROM readings WHERE second IN "
                       "(SELECT min(second) FROM readings WHERE second BETWEEN ?1 AND ?2 "
                       "GROUP BY (second - ((second % ?3) + ?3) % ?3) / ?3) "
                       "ORDER BY second");
  // A step below 1 becomes 1, which takes each reading and keeps the remainder from dividing by
  // zero.
  rows.bind(1, first_second).bind(2, last_second).bind(3, step > 1 ? step : int64_t{1});
  while (rows.step()) {
    // A row that cannot be read back counts as one left out (an empty body).
    if (!visit({rows.integer(0), rows.real(1), shapes.text(rows.integer(3), rows.text(2))})) {
      return;
    }
  }
}

void read_minutes(SqliteDatabase& database, int64_t first_minute, int64_t last_minute,
                  const RowVisitor<MinuteRow>& visit, bool whole_hours) {
  // The members' names once, rather than joined to every row.
  std::unordered_map<int64_t, std::string> names;
  SqliteStatement members(database, "SELECT id, name FROM members");
  while (members.step()) {
    names.emplace(members.integer(0), std::string(members.text(1)));
  }
  // The newest minutes' figures are written once they are complete; until
  // then they come from the readings.
  const std::optional<int64_t> through = minutes_through(database);
  // With no minute written yet this ends before the range starts, so the table reads below find
  // nothing and the whole range comes from the readings.
  const int64_t stored_until = through ? std::min(*through, last_minute) : first_minute - 1;
  // The hours that lie whole within the range and are held whole.
  int64_t first_hour = (first_minute + 59 - ((first_minute + 59) % 60 + 60) % 60) / 60;
  // The first hour is rounded up and the last one down: minutes 130..400 hold the whole hours
  // 3..5, that is the minutes 180..359.
  int64_t last_hour = (last_minute + 1 - ((last_minute + 1) % 60 + 60) % 60) / 60 - 1;
  const std::optional<HourSpan> hours = whole_hours ? stored_hours(database) : std::nullopt;
  if (hours) {
    first_hour = std::max(first_hour, hours->from);
    // An hour counts only if its last minute is written: with stored_until at 299 hour 4 may be
    // used, with 298 only hour 3.
    last_hour = std::min({last_hour, hours->through, (stored_until + 1) / 60 - 1});
  }
  const bool by_hours = hours && first_hour <= last_hour;
  // Shared by the reads below: once the visitor has stopped, the later ones deliver nothing.
  bool going = true;
  const auto read = [&](const char* sql, int64_t from, int64_t to, int64_t unit) {
    SqliteStatement rows(database, sql);
    rows.bind(1, from).bind(2, to);
    while (going && rows.step()) {
      const auto name = names.find(rows.integer(1));
      // `unit` turns the row's key into a minute, so hour 3 is reported as minute 180. A member id
      // without a name gives an empty name.
      MinuteRow row{rows.integer(0) * unit, rows.integer(1),
                    name != names.end() ? std::string_view(name->second) : std::string_view(),
                    {}};
      row.figures.count = rows.integer(2);
      row.figures.low = rows.real(3);
      row.figures.total = rows.real(4);
      row.figures.high = rows.real(5);
      going = visit(row);
    }
  };
  constexpr const char* kMinutes =
      "SELECT minute, member, count, low, total, high FROM minutes "
      "WHERE minute BETWEEN ?1 AND ?2 ORDER BY minute, member";
  constexpr const char* kHours =
      "SELECT hour, member, count, low, total, high FROM hours "
      "WHERE hour BETWEEN ?1 AND ?2 ORDER BY hour, member";
  // The three spans adjoin without overlap, so no minute is counted twice. For minutes 130..400
  // written through 299 they are minutes 130..179, hours 3..4 and an empty 300..299; the readings
  // then give 300..400.
  if (by_hours) {
    read(kMinutes, first_minute, first_hour * 60 - 1, 1);
    read(kHours, first_hour, last_hour, 60);
    read(kMinutes, (last_hour + 1) * 60, stored_until, 1);
  } else {
    read(kMinutes, first_minute, stored_until, 1);
  }
  if (going && stored_until < last_minute) {
    // The larger of the two matters when the written minutes end before the range: written through
    // 90 with a range from 130, it starts at 130 and not at 91.
    read_open_minutes(database, std::max(first_minute, stored_until + 1), last_minute, visit);
  }
}

void read_results(SqliteDatabase& database, double after, double until, size_t most,
                  const RowVisitor<ResultRow>& visit) {
  // The id settles the order of results with equal times, so the limit cuts at the same row each
  // time.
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
  // The same choice and order as read_results, so for equal arguments the two agree row by row;
  // the bodies are not fetched.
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

void read_flagged(SqliteDatabase& database, double after, double until, size_t most,
                  const RowVisitor<FlaggedRow>& visit) {
  SqliteStatement rows(database,
                       "SELECT time, body FROM flagged WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC LIMIT ?3");
  // SQLite takes a negative limit for none.
  const bool all = most > static_cast<size_t>(std::numeric_limits<int64_t>::max());
  rows.bind(1, after).bind(2, until).bind(3, all ? int64_t{-1} : static_cast<int64_t>(most));
  while (rows.step()) {
    if (!visit({rows.real(0), rows.text(1)})) {
      return;
    }
  }
}

}  // namespace zarvo
