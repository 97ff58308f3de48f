// The history as CSV text (RFC 4180): a header row "time" (in the sheet
// form "time (UTC)") and one column per member (its name a text cell, see
// csv_text_cell), in the order in which the members were first seen in the
// rows, then one row per point. Lines end in CR LF. The text stays within a
// bound: the rows that would pass it are left out, and a last line says from
// which time on. The one CSV writer of the program: both forms are its.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/history_window.h"
#include "common/json.h"

namespace zarvo {

// A field as written: quoted, with its quotes doubled, when it holds a
// comma, a quote, a CR or an LF; as it is otherwise.
std::string csv_field(std::string_view text);

// A text as a spreadsheet must show it, never run it as a formula: one that
// begins with =, +, -, @, a tab or a CR gets a leading ' (as OWASP advises).
std::string csv_text_cell(std::string_view text);

// A value's field text before quoting: numbers as JSON numbers (a negative
// one too), texts as csv_text_cell gives them, null as nothing, anything else
// (true, false, arrays) as JSON.
std::string csv_value(const Json& value);

// The whole second of a time, in UTC: "2026-12-16T20:55:25Z", or in the
// sheet form "2026-12-16 20:55:25", which spreadsheets read as a date and
// time (its header says UTC).
std::string utc_second_text(double unix_seconds, CsvForm form = CsvForm::plain);

class CsvTable {
 public:
  using Cells = std::vector<std::pair<std::string, std::string>>;  // member, value's text

  static constexpr size_t kTextLimit = 16 * 1024 * 1024;

  // `text_limit`: about the most bytes text() gives (its quotes aside).
  explicit CsvTable(CsvForm form = CsvForm::plain, size_t text_limit = kTextLimit)
      : m_form(form), m_text_limit(text_limit) {}

  // Adds a row; a member not seen before becomes a new last column, of the
  // `trailing` cells a new last one after every column of the others (the
  // inference results after the readings). Members a row lacks stay empty in
  // it. False, and the row left out, once the text would pass its limit: the
  // table then takes no more rows, and its text ends in the line
  // "# cut at N MiB: the rows from <the row's time> on are left out".
  bool add_row(double unix_seconds, const Cells& cells, const Cells& trailing = {});

  std::string text() const;

 private:
  // What text() would give with `row` added, but for quotes.
  size_t bytes_with(const Cells& cells, const Cells& trailing) const;
  void add_cells(const Cells& cells, bool trailing,
                 std::vector<std::pair<size_t, std::string>>& to);

  struct Row {
    double time;
    std::vector<std::pair<size_t, std::string>> cells;  // column, value's text
  };

  std::vector<std::string> m_columns;
  std::vector<bool> m_trailing;  // by column
  std::unordered_map<std::string, size_t> m_column_of;
  std::vector<Row> m_rows;
  const CsvForm m_form;
  const size_t m_text_limit;
  size_t m_bytes = 0;  // the header's names and the rows' values, commas and times aside
  std::optional<double> m_cut_at;  // the time of the first row left out
};

}  // namespace zarvo
