// The queries of the history routes: GET /api/history?range=SECONDS (the
// charts' points over a range) and GET /api/history.csv with range=SECONDS
// or from=..&to=.. (Unix seconds) and form=sheet (the same history to
// download).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/history_window.h"

namespace zarvo {

// The longest range a request may ask for: 30 days.
constexpr int64_t kLongestHistoryRange = 30 * 24 * 60 * 60;

// What the query of a history target says of its range.
// No "range" parameter: not a range request.
struct NoRange {
  bool operator==(const NoRange&) const = default;
};
// Unusable: a one-line reason for the 400.
using RangeReason = std::string;
using RangeQuery = std::variant<NoRange, int64_t, RangeReason>;

// Reads the parameter `name` ("range", or the live route's "anomalies") from a
// query ("range=3600", "a=b&range=60"): a whole number of seconds in ASCII
// digits, 1 .. kLongestHistoryRange. Other parameters are ignored; the
// parameter twice, empty, signed or with anything but digits is unusable.
RangeQuery parse_range_query(std::string_view query, std::string_view name = "range");

struct CsvQuery {
  HistoryWindow window;
  CsvForm form = CsvForm::plain;
  CsvHeader header = CsvHeader::member_names;

  bool operator==(const CsvQuery&) const = default;
};
using CsvQueryRead = std::variant<NoRange, CsvQuery, RangeReason>;

// Reads the CSV's query: "range" as parse_range_query does, or instead
// "from" and "to", both whole Unix seconds in ASCII digits, to after from and
// at most kLongestHistoryRange apart; "form": "sheet" or "plain" (the
// default); and "names": 1 (the channels' names) or 0 (their keys, the
// default). None of range, from, to, form and names: not a CSV request
// (NoRange).
// Each parameter at most once; other parameters are ignored.
CsvQueryRead parse_csv_query(std::string_view query);

// Why a window from..to is refused that holds nothing the history can still
// have: it ends `reach_seconds` before `now` or earlier (one that reaches
// into the history kept is answered, a zoom at the start of the longest
// range too); nullopt for any other.
std::optional<RangeReason> window_reach_reason(const HistoryWindow& window, int64_t now,
                                               int64_t reach_seconds);

// The name a CSV download of `window` is saved under: its length and the
// local time of its end (`now` for a range up to now),
// "zarvo-history-24h-20270103-1805.csv".
std::string csv_file_name(const HistoryWindow& window, std::time_t now);

}  // namespace zarvo
