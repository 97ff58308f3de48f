// The range of the history routes: GET /api/history?range=SECONDS (the
// charts' points over a range) and GET /api/history.csv?range=SECONDS (the
// same range to download).
#pragma once

#include <cstdint>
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

}  // namespace zarvo
