// The history as CSV text (RFC 4180): a header row "time" and one column per
// member (its name a text cell, see csv_text_cell), in the order in which the members were first seen in the rows,
// then one row per point. Lines end in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The whole second of a time, in UTC: "2026-12-16T20:55:25Z".
std::string utc_second_text(double unix_seconds);

class CsvTable {
 public:
  using Cells = std::vector<std::pair<std::string, std::string>>;  // member, value's text

  // Adds a row; a member not seen before becomes a new last column. Members
  // a row lacks stay empty in it.
  void add_row(double unix_seconds, const Cells& cells);

  std::string text() const;

 private:
  struct Row {
    double time;
    std::vector<std::pair<size_t, std::string>> cells;  // column, value's text
  };

  std::vector<std::string> m_columns;
  std::unordered_map<std::string, size_t> m_column_of;
  std::vector<Row> m_rows;
};

}  // namespace zarvo
