// The range of the history routes: GET /api/history?range=SECONDS (the
// charts' points over a range) and GET /api/history.csv?range=SECONDS (the
// same range to download).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <variant>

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

// Reads "range" from a query ("range=3600", "a=b&range=60"): a whole number
// of seconds in ASCII digits, 1 .. kLongestHistoryRange. Other parameters are
// ignored; "range" twice, empty, signed or with anything but digits is
// unusable.
RangeQuery parse_range_query(std::string_view query);

// How a CSV download heads the columns of a serial instrument's channels: by
// their keys (ch0), or by the names and units the serial_channels setting
// gives them ("temperature (°C)"), as "names=1" asks.
enum class CsvHeader { member_names, channel_names };

// Reads "names" from a CSV target's query: missing or 0, member names; 1,
// channel names; anything else, or given twice, a reason for the 400.
std::variant<CsvHeader, RangeReason> parse_csv_header_query(std::string_view query);

// The name a CSV download of the last `range_seconds` is saved under: the
// range and the local time of `now`, "zarvo-history-24h-20270103-1805.csv".
std::string csv_file_name(int64_t range_seconds, std::time_t now);

}  // namespace zarvo
