/*
 * Collects timed rows of cells in memory and turns them into CSV text on demand. add_row first has
 * bytes_with work out how long the text would become, then add_cells files each value under a
 * column index, updating m_columns, m_trailing, m_column_of and m_bytes together. Cells are stored
 * unquoted; text() settles the column order and quotes each field as it writes. It passes only the
 * column names through csv_text_cell, so callers prepare the values beforehand, as csv_value does.
 */
#include "store/csv_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/json_text.h"

namespace zarvo {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

std::string csv_text_cell(std::string_view text) {
  // Looks at the first character only, so this must run before csv_field, whose opening quote
  // would hide it.
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  std::string cell(formula ? 1 : 0, '\'');
  cell.append(text.data(), text.size());
  return cell;
}

std::string csv_value(const Json& value) {
  if (value.is_text()) {
    return csv_text_cell(value.as_text());
  }
  if (value.is_null()) {
    return {};
  }
  // Texts were taken out above because JSON would put them in quotes; a number such as -2 arrives
  // here and gets no leading '.
  return to_json_text(value);
}

std::string utc_second_text(double unix_seconds, CsvForm form) {
  using namespace std::chrono;
  // Rounds down, not toward zero: -0.5 belongs to second -1, 23:59:59 on the last day of 1969. The
  // time must be finite and fit int64_t.
  const sys_seconds second{seconds(static_cast<int64_t>(std::floor(unix_seconds)))};
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss time(second - day);
  char text[32];
  const char* pattern =
      form == CsvForm::sheet ? "%04d-%02u-%02u %02d:%02d:%02d" : "%04d-%02u-%02uT%02d:%02d:%02dZ";
  std::snprintf(text, sizeof text, pattern, static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

size_t CsvTable::bytes_with(const Cells& cells, const Cells& trailing) const {
  size_t bytes = m_bytes;
  size_t columns = m_columns.size();
  for (const Cells* group : {&cells, &trailing}) {
    for (const auto& [member, value] : *group) {
      bytes += value.size();
      if (!m_column_of.contains(member)) {
        bytes += member.size() + 1;
        ++columns;
      }
    }
  }
  // A time and CR LF per line (the header's "time (UTC)" too), and a comma
  // per column on every one.
  constexpr size_t kTimeAndEnd = 22;
  // The lines are the stored rows, the header and the new row. A new column costs a comma on the
  // earlier lines too, hence the product. One cell v=7 in an empty table gives 3 + 2 * 23 = 49.
  return bytes + (m_rows.size() + 2) * (kTimeAndEnd + columns);
}

void CsvTable::add_cells(const Cells& cells, bool trailing,
                         std::vector<std::pair<size_t, std::string>>& to) {
  for (const auto& [member, value] : cells) {
    // The size before the push_back is the index the new column will get. A known member keeps its
    // index and its first `trailing` mark.
    auto [place, added] = m_column_of.try_emplace(member, m_columns.size());
    if (added) {
      m_columns.push_back(member);
      m_trailing.push_back(trailing);
      m_bytes += member.size() + 1;
    }
    m_bytes += value.size();
    to.emplace_back(place->second, value);
  }
}

bool CsvTable::add_row(double unix_seconds, const Cells& cells, const Cells& trailing) {
  // Must come before add_cells, so that a refused row leaves no columns or bytes behind. Once
  // m_cut_at is set every later row is refused, whatever its size.
  if (m_cut_at || bytes_with(cells, trailing) > m_text_limit) {
    if (!m_cut_at) {
      m_cut_at = unix_seconds;
    }
    return false;
  }
  Row row{unix_seconds, {}};
  row.cells.reserve(cells.size() + trailing.size());
  add_cells(cells, false, row.cells);
  add_cells(trailing, true, row.cells);
  m_rows.push_back(std::move(row));
  return true;
}

std::string CsvTable::text() const {
  // The columns in their order on the line: the trailing ones last.
  std::vector<size_t> place_of(m_columns.size());
  size_t places = 0;
  // Two passes number the ordinary columns first, then the trailing ones. Columns seen as verdict
  // (trailing), a, b get the places 2, 0, 1.
  for (const bool trailing : {false, true}) {
    for (size_t column = 0; column < m_columns.size(); ++column) {
      if (m_trailing[column] == trailing) {
        place_of[column] = places++;
      }
    }
  }
  std::vector<const std::string*> names(m_columns.size());
  for (size_t column = 0; column < m_columns.size(); ++column) {
    names[place_of[column]] = &m_columns[column];
  }
  std::string text = m_form == CsvForm::sheet ? "time (UTC)" : "time";
  for (const std::string* name : names) {
    text += ',';
    text += csv_field(csv_text_cell(*name));
  }
  text += kLineEnd;
  std::vector<const std::string*> fields(m_columns.size());
  for (const Row& row : m_rows) {
    // Without this reset a member the row lacks would show the value of the row before.
    std::fill(fields.begin(), fields.end(), nullptr);
    for (const auto& [column, value] : row.cells) {
      fields[place_of[column]] = &value;
    }
    text += utc_second_text(row.time, m_form);
    for (const std::string* field : fields) {
      text += ',';
      if (field != nullptr) {
        text += csv_field(*field);
      }
    }
    text += kLineEnd;
  }
  if (m_cut_at) {
    // Whole MiB, so a limit below one prints 0. This line is not in bytes_with's count and may
    // take the text past the limit.
    text += "# cut at " + std::to_string(m_text_limit / (1024 * 1024)) + " MiB: the rows from " +
            utc_second_text(*m_cut_at, m_form) + " on are left out";
    text += kLineEnd;
  }
  return text;
}

}  // namespace zarvo
