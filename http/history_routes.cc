#include "http/history_routes.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace zarvo {

namespace {

constexpr size_t kMostRangeDigits = 10;

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "15min", "24h", "7d" for the page's ranges (as its buttons say them); seconds otherwise.
std::string range_label(int64_t seconds) {
  if (seconds % 86400 == 0 && seconds > 86400) {
    return std::to_string(seconds / 86400) + "d";
  }
  if (seconds % 3600 == 0) {
    return std::to_string(seconds / 3600) + "h";
  }
  if (seconds % 60 == 0) {
    return std::to_string(seconds / 60) + "min";
  }
  return std::to_string(seconds) + "s";
}

// The value of the parameter `name` in `query` ("a=1&b=2"): nullopt when it
// is missing, empty when it has no "=". False when it is given twice.
bool find_query_parameter(std::string_view query, std::string_view name,
                          std::optional<std::string_view>& value) {
  value.reset();
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view parameter = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    const size_t equals = parameter.find('=');
    if (parameter.substr(0, equals) != name) {
      continue;
    }
    if (value) {
      return false;
    }
    value = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
  }
  return true;
}

}  // namespace

std::variant<CsvHeader, RangeReason> parse_csv_header_query(std::string_view query) {
  std::optional<std::string_view> value;
  if (!find_query_parameter(query, "names", value)) {
    return RangeReason("names is given more than once");
  }
  if (!value || *value == "0") {
    return CsvHeader::member_names;
  }
  if (*value == "1") {
    return CsvHeader::channel_names;
  }
  return RangeReason("names must be 0 (the members' keys) or 1 (the channels' names)");
}

std::string csv_file_name(int64_t range_seconds, std::time_t now) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  return "zarvo-history-" + range_label(range_seconds) + "-" + stamp + ".csv";
}

RangeQuery parse_range_query(std::string_view query) {
  std::optional<std::string_view> value;
  if (!find_query_parameter(query, "range", value)) {
    return RangeReason("range is given more than once");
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
