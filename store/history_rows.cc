#include "store/history_rows.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "store/sqlite_database.h"

namespace zarvo {

void StoredRows::readings(int64_t first_second, int64_t last_second, int64_t step,
                          const RowVisitor<ReadingRow>& visit) {
  SqliteStatement rows(m_database,
                       "SELECT second, time, body FROM readings WHERE second IN "
                       "(SELECT min(second) FROM readings WHERE second BETWEEN ?1 AND ?2 "
                       "GROUP BY (second - ((second % ?3) + ?3) % ?3) / ?3) "
                       "ORDER BY second");
  rows.bind(1, first_second).bind(2, last_second).bind(3, std::max<int64_t>(step, 1));
  while (rows.step()) {
    if (!visit({rows.integer(0), rows.real(1), rows.text(2)})) {
      return;
    }
  }
}

void StoredRows::minutes(int64_t first_minute, int64_t last_minute,
                         const RowVisitor<MinuteRow>& visit) {
  // The names once, rather than joined to each of the many minute rows.
  std::unordered_map<int64_t, std::string> names;
  SqliteStatement members(m_database, "SELECT id, name FROM members");
  while (members.step()) {
    names.emplace(members.integer(0), std::string(members.text(1)));
  }
  SqliteStatement rows(m_database,
                       "SELECT minute, member, count, low, total, high FROM minutes "
                       "WHERE minute BETWEEN ?1 AND ?2 ORDER BY minute, member");
  rows.bind(1, first_minute).bind(2, last_minute);
  while (rows.step()) {
    const auto name = names.find(rows.integer(1));
    if (name == names.end()) {
      continue;
    }
    MinuteRow row{rows.integer(0), name->first, name->second, {}};
    row.figures.count = rows.integer(2);
    row.figures.low = rows.real(3);
    row.figures.total = rows.real(4);
    row.figures.high = rows.real(5);
    if (!visit(row)) {
      return;
    }
  }
}

void StoredRows::results(double after, double until, size_t most,
                         const RowVisitor<ResultRow>& visit) {
  SqliteStatement rows(m_database,
                       "SELECT time, body FROM inferences WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC, id DESC LIMIT ?3");
  rows.bind(1, after).bind(2, until).bind(3, static_cast<int64_t>(most));
  while (rows.step()) {
    if (!visit({rows.real(0), rows.text(1)})) {
      return;
    }
  }
}

std::vector<double> StoredRows::result_times(double after, double until, size_t most) {
  SqliteStatement rows(m_database,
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
