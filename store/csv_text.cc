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
  return to_json_text(value);
}

std::string utc_second_text(double unix_seconds) {
  using namespace std::chrono;
  const sys_seconds second{seconds(static_cast<int64_t>(std::floor(unix_seconds)))};
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss time(second - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string with_column_titles(std::string csv,
                               const std::vector<std::pair<std::string, std::string>>& titles) {
  // By the member's header cell as written.
  std::unordered_map<std::string, std::string> title_of;
  for (const auto& [member, title] : titles) {
    title_of.emplace(csv_field(csv_text_cell(member)), title);
  }
  const auto titled = [&](const std::string& field) {
    if (const auto title = title_of.find(field); title != title_of.end()) {
      return csv_field(csv_text_cell(title->second));
    }
    // A column of one of the member's figures, "ch0 min", is titled alike.
    const size_t space = field.find(' ');
    if (const auto title = title_of.find(field.substr(0, space));
        space != std::string::npos && !field.starts_with('"') && title != title_of.end()) {
      return csv_field(csv_text_cell(title->second + field.substr(space)));
    }
    return field;
  };
  const size_t end = std::min(csv.find(kLineEnd), csv.size());
  std::string header;
  size_t start = 0;
  bool quoted = false;
  // The header's fields as written: a comma inside quotes is the name's own.
  for (size_t at = 0; at <= end; ++at) {
    if (at < end && csv[at] == '"') {
      quoted = !quoted;
    }
    if (at == end || (csv[at] == ',' && !quoted)) {
      header += (start == 0 ? "" : ",") + titled(csv.substr(start, at - start));
      start = at + 1;
    }
  }
  return csv.replace(0, end, header);
}

size_t CsvTable::bytes_with(const Cells& cells) const {
  size_t bytes = m_bytes;
  size_t columns = m_columns.size();
  for (const auto& [member, value] : cells) {
    bytes += value.size();
    if (!m_column_of.contains(member)) {
      bytes += member.size() + 1;
      ++columns;
    }
  }
  // A time and CR LF per line, and a comma per column on every one.
  constexpr size_t kTimeAndEnd = 22;
  return bytes + (m_rows.size() + 2) * (kTimeAndEnd + columns);
}

bool CsvTable::add_row(double unix_seconds, const Cells& cells) {
  if (m_cut_at || bytes_with(cells) > m_text_limit) {
    if (!m_cut_at) {
      m_cut_at = unix_seconds;
    }
    return false;
  }
  Row row{unix_seconds, {}};
  row.cells.reserve(cells.size());
  for (const auto& [member, value] : cells) {
    auto [place, added] = m_column_of.try_emplace(member, m_columns.size());
    if (added) {
      m_columns.push_back(member);
      m_bytes += member.size() + 1;
    }
    m_bytes += value.size();
    row.cells.emplace_back(place->second, value);
  }
  m_rows.push_back(std::move(row));
  return true;
}

std::string CsvTable::text() const {
  std::string text = "time";
  for (const std::string& column : m_columns) {
    text += ',';
    text += csv_field(csv_text_cell(column));
  }
  text += kLineEnd;
  std::vector<const std::string*> fields(m_columns.size());
  for (const Row& row : m_rows) {
    std::fill(fields.begin(), fields.end(), nullptr);
    for (const auto& [column, value] : row.cells) {
      fields[column] = &value;
    }
    text += utc_second_text(row.time);
    for (const std::string* field : fields) {
      text += ',';
      if (field != nullptr) {
        text += csv_field(*field);
      }
    }
    text += kLineEnd;
  }
  if (m_cut_at) {
    text += "# cut at " + std::to_string(m_text_limit / (1024 * 1024)) + " MiB: the rows from " +
            utc_second_text(*m_cut_at) + " on are left out";
    text += kLineEnd;
  }
  return text;
}

}  // namespace zarvo
