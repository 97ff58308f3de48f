#include "store/history_csv.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "inference/verdict.h"
#include "store/csv_text.h"
#include "store/flat_members.h"
#include "store/minute_aggregates.h"
#include "store/result_lane.h"

namespace zarvo {

namespace {

// What a column holds: of a member, its value (a reading's, or a minute's
// mean), a minute's lowest or highest; of the results, their verdict, their
// count or an answer's number.
enum class Column { value, low, high, verdict, results, answer };

// The header of a column, `name` the member's or the answer's: the one place
// where the CSV's columns are named.
std::string column_name(Column column, std::string_view name = {}) {
  switch (column) {
    case Column::value:
      break;
    case Column::low:
      return std::string(name) + " min";
    case Column::high:
      return std::string(name) + " max";
    case Column::verdict:
      return "verdict";
    case Column::results:
      return "results";
    case Column::answer:
      return "answer." + std::string(name);
  }
  return std::string(name);
}

std::string number_text(double value) { return to_json_text(Json(value)); }

// The verdicts from the least urgent to the most, as the CSV names them.
constexpr std::string_view kByUrgency[] = {"Normal", "Result not kept", "Other answer", "Error",
                                           "Needs attention"};

size_t urgency(const std::optional<Verdict>& verdict) {
  if (!verdict) {
    return 1;
  }
  switch (*verdict) {
    case Verdict::normal:
      return 0;
    case Verdict::other:
      return 2;
    case Verdict::error:
      return 3;
    case Verdict::attention:
      return 4;
  }
  return 2;
}

struct SheetResult {
  double time = 0.0;
  size_t urgency = 0;
  std::vector<std::pair<size_t, double>> numbers;  // the name's index, the value
};

// The results of a window, oldest first, with the answers' number names
// kept once.
struct SheetResults {
  std::vector<SheetResult> list;
  std::vector<std::string> names;
  size_t next = 0;  // the first not yet in a row

  bool left() const { return next < list.size(); }
  const SheetResult& upcoming() const { return list[next]; }
};

SheetResults read_sheet_results(HistoryRows& rows, const WindowSpan& window) {
  SheetResults results;
  std::unordered_map<std::string, size_t> index_of;
  rows.results(window.after, window.until, std::numeric_limits<size_t>::max(),
               [&](const ResultRow& row) {
                 const ResultReading reading = read_result(row.body);
                 SheetResult result{row.time, urgency(reading.verdict), {}};
                 for (const auto& [name, value] : reading.numbers) {
                   const auto [place, added] = index_of.try_emplace(name, results.names.size());
                   if (added) {
                     results.names.push_back(name);
                   }
                   result.numbers.emplace_back(place->second, value);
                 }
                 results.list.push_back(std::move(result));
                 return true;
               });
  std::reverse(results.list.begin(), results.list.end());
  return results;
}

// The results that fall in one row's step, as that row's cells.
class StepResults {
 public:
  explicit StepResults(const SheetResults& results) : m_results(results) {}

  void add(const SheetResult& result) {
    ++m_count;
    m_urgency = std::max(m_urgency, result.urgency);
    for (const auto& [name, value] : result.numbers) {
      auto [place, added] = m_sums.try_emplace(name, 0.0, 0);
      place->second.first += value;
      ++place->second.second;
      if (added) {
        m_order.push_back(name);
      }
    }
  }

  CsvTable::Cells cells() const {
    CsvTable::Cells cells;
    if (m_count == 0) {
      return cells;
    }
    cells.emplace_back(column_name(Column::verdict), std::string(kByUrgency[m_urgency]));
    cells.emplace_back(column_name(Column::results), std::to_string(m_count));
    for (const size_t name : m_order) {
      const auto& [total, taken] = m_sums.at(name);
      cells.emplace_back(column_name(Column::answer, m_results.names[name]),
                         number_text(total / static_cast<double>(taken)));
    }
    return cells;
  }

 private:
  const SheetResults& m_results;
  size_t m_count = 0;
  size_t m_urgency = 0;
  std::unordered_map<size_t, std::pair<double, int64_t>> m_sums;  // total, how many
  std::vector<size_t> m_order;                                    // names as first seen
};

// Builds the table row by row, holding back the newest row until the next
// one shows where its step ends. Every add returns false once the table
// takes no more rows.
class SheetBuilder {
 public:
  SheetBuilder(CsvTable& table, SheetResults results)
      : m_table(table), m_results(std::move(results)) {}

  // A raw window's reading row; its step runs until the next one's time.
  bool add_reading(double time, CsvTable::Cells cells) {
    if (!finish_held([&](const SheetResult& r) { return r.time < time; })) {
      return false;
    }
    if (!own_rows_for_results_before(time)) {
      return false;
    }
    m_held = Held{time, std::move(cells)};
    return true;
  }

  // A minute row; its step is that minute.
  bool add_minute(int64_t minute, CsvTable::Cells cells) {
    if (!finish_held([](const SheetResult&) { return false; }) || !own_minute_rows_before(minute)) {
      return false;
    }
    m_held = Held{static_cast<double>(minute * 60), std::move(cells)};
    return finish_held([&](const SheetResult& r) { return minute_of(r.time) == minute; });
  }

  // The last row, with every result left in its step, and for minutes the
  // rows of the results after it.
  bool finish(bool minutes) {
    if (!finish_held([](const SheetResult&) { return true; })) {
      return false;
    }
    return minutes ? own_minute_rows_before(std::numeric_limits<int64_t>::max())
                   : own_rows_for_results_before(std::numeric_limits<double>::infinity());
  }

 private:
  struct Held {
    double time;
    CsvTable::Cells cells;
  };

  // Adds the held row with the next results for which `in_step` holds.
  template <typename InStep>
  bool finish_held(const InStep& in_step) {
    if (!m_held) {
      return true;
    }
    StepResults step(m_results);
    while (m_results.left() && in_step(m_results.upcoming())) {
      step.add(m_results.list[m_results.next++]);
    }
    const bool added = m_table.add_row(m_held->time, m_held->cells, step.cells());
    m_held.reset();
    return added;
  }

  // A row of its own for each result before `time` (raw windows).
  bool own_rows_for_results_before(double time) {
    while (m_results.left() && m_results.upcoming().time < time) {
      const double at = m_results.upcoming().time;
      StepResults step(m_results);
      step.add(m_results.list[m_results.next++]);
      if (!m_table.add_row(at, {}, step.cells())) {
        return false;
      }
    }
    return true;
  }

  // A row of its own for each minute before `minute` that holds results.
  bool own_minute_rows_before(int64_t minute) {
    while (m_results.left() && minute_of(m_results.upcoming().time) < minute) {
      const int64_t own = minute_of(m_results.upcoming().time);
      StepResults step(m_results);
      while (m_results.left() && minute_of(m_results.upcoming().time) == own) {
        step.add(m_results.list[m_results.next++]);
      }
      if (!m_table.add_row(static_cast<double>(own * 60), {}, step.cells())) {
        return false;
      }
    }
    return true;
  }

  CsvTable& m_table;
  SheetResults m_results;
  std::optional<Held> m_held;
};

// A reading's cells, nested members with dots.
CsvTable::Cells reading_cells(std::string_view body) {
  CsvTable::Cells cells;
  const Json reading = parse_json(body);
  for_each_flat_member(reading.as_object(), [&](const std::string& name, const Json& value) {
    cells.emplace_back(column_name(Column::value, name), csv_value(value));
  });
  return cells;
}

}  // namespace

std::string history_csv(HistoryRows& rows, const HistoryWindow& window, CsvForm form, double now) {
  const WindowSpan span = window_span(rows, window, now);
  CsvTable table(form);
  SheetBuilder builder(table,
                       form == CsvForm::sheet ? read_sheet_results(rows, span) : SheetResults{});
  if (span.raw) {
    bool more = true;
    rows.readings(span.first_second, span.last_second, 1, [&](const ReadingRow& row) {
      more = row.body.empty() || builder.add_reading(row.time, reading_cells(row.body));
      return more;
    });
    if (more) {
      builder.finish(false);
    }
    return table.text();
  }
  std::optional<int64_t> minute;
  CsvTable::Cells cells;
  bool more = true;
  rows.minutes(span.first_minute, span.last_minute, false, [&](const MinuteRow& row) {
    if (minute != row.minute) {
      more = !minute || builder.add_minute(*minute, std::move(cells));
      cells.clear();
      minute = row.minute;
    }
    const std::string name(row.name);
    cells.emplace_back(column_name(Column::value, name), number_text(row.figures.mean()));
    if (form == CsvForm::sheet) {
      cells.emplace_back(column_name(Column::low, name), number_text(row.figures.low));
      cells.emplace_back(column_name(Column::high, name), number_text(row.figures.high));
    }
    return more;
  });
  if (more && minute) {
    more = builder.add_minute(*minute, std::move(cells));
  }
  if (more) {
    builder.finish(true);
  }
  return table.text();
}

std::string history_csv(SqliteDatabase& database, const HistoryWindow& window, CsvForm form,
                        double now) {
  StoredRows rows(database);
  return history_csv(rows, window, form, now);
}

}  // namespace zarvo
