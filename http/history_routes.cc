#include "http/history_routes.h"

#include <algorithm>
#include <optional>

namespace zarvo {

namespace {

constexpr size_t kMostRangeDigits = 10;

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

RangeQuery parse_range_query(std::string_view query) {
  std::optional<std::string_view> value;
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view parameter = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    const size_t equals = parameter.find('=');
    if (parameter.substr(0, equals) != "range") {
      continue;
    }
    if (value) {
      return RangeReason("range is given more than once");
    }
    value = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
  }
  if (!value) {
    return NoRange{};
  }
  const std::string wanted =
      "range must be a whole number of seconds from 1 to " + std::to_string(kLongestHistoryRange);
  const size_t first = std::min(value->find_first_not_of('0'), value->size());
  const std::string_view digits = value->substr(first);
  if (value->empty() || !all_digits(*value) || digits.size() > kMostRangeDigits) {
    return RangeReason(wanted);
  }
  const int64_t seconds = digits.empty() ? 0 : std::stoll(std::string(digits));
  if (seconds < 1 || seconds > kLongestHistoryRange) {
    return RangeReason(wanted);
  }
  return seconds;
}

}  // namespace zarvo
