/*
 * Turns the query string of a history request into a checked range or window, or into the one-line
 * reason for refusing it. find_parameter cuts a raw value out of the query, whole_number makes a
 * number of it, and range_of or exact_window checks the bounds. A Parameter holds a view into the
 * query, so that text must stay alive while it is parsed; the results own their strings.
 * csv_file_name and window_reach_reason work on a finished window, with the current time passed
 * in.
 */
#include "http/history_routes.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace zarvo {

namespace {

// Ten digits reach 9999999999, enough for Unix seconds, and stay far inside int64, so neither
// std::stoll nor a difference of two such numbers can overflow.
constexpr size_t kMostRangeDigits = 10;

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "15min", "24h", "7d" for the page's ranges (as its buttons say them); seconds otherwise.
std::string range_label(int64_t seconds) {
  // Exactly one day fails the second test and falls through to hours: 86400 gives "24h", 604800
  // gives "7d".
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

// "30 days", "15 minutes": a reach for a message.
std::string reach_words(int64_t seconds) {
  if (seconds % 86400 == 0) {
    return std::to_string(seconds / 86400) + (seconds == 86400 ? " day" : " days");
  }
  if (seconds % 60 == 0) {
    return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + " seconds";
}

// A parameter of a query: absent, its value (empty for "name" alone), or given twice.
struct Parameter {
  std::optional<std::string_view> value;
  bool twice = false;
};

Parameter find_parameter(std::string_view query, std::string_view name) {
  Parameter found;
  while (!query.empty()) {
    // Without a further '&', find gives npos, the largest size_t, and the min turns that into the
    // end of the query.
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view parameter = query.substr(0, end);
    // The last parameter has no '&' to skip, so the min keeps remove_prefix from running past the
    // end.
    query.remove_prefix(std::min(end + 1, query.size()));
    const size_t equals = parameter.find('=');
    // Without '=', substr takes the whole parameter, so "range" alone matches with an empty value.
    // Nothing is percent-decoded.
    if (parameter.substr(0, equals) != name) {
      continue;
    }
    found.twice = found.value.has_value();
    if (found.twice) {
      break;
    }
    found.value =
        equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
  }
  return found;
}

// Up to kMostRangeDigits ASCII digits (leading zeros aside) as a number.
std::optional<int64_t> whole_number(std::string_view text) {
  // Text of zeros only leaves no digits here and becomes 0 below; empty text looks the same at
  // that point, hence its separate test.
  const size_t first = std::min(text.find_first_not_of('0'), text.size());
  const std::string_view digits = text.substr(first);
  if (text.empty() || !all_digits(text) || digits.size() > kMostRangeDigits) {
    return std::nullopt;
  }
  return digits.empty() ? 0 : std::stoll(std::string(digits));
}

RangeQuery range_of(const Parameter& range, std::string_view name = "range") {
  // Checked before the value, which holds the first of the two and could pass as a good range.
  if (range.twice) {
    return RangeReason(std::string(name) + " is given more than once");
  }
  if (!range.value) {
    return NoRange{};
  }
  const std::optional<int64_t> seconds = whole_number(*range.value);
  if (!seconds || *seconds < 1 || *seconds > kLongestHistoryRange) {
    return RangeReason(std::string(name) + " must be a whole number of seconds from 1 to " +
                       std::to_string(kLongestHistoryRange));
  }
  return *seconds;
}

// The window of from=..&to=.., or the reason it is unusable.
std::variant<HistoryWindow, RangeReason> exact_window(const Parameter& from, const Parameter& to) {
  for (const auto& [name, parameter] : {std::pair{"from", &from}, std::pair{"to", &to}}) {
    if (parameter->twice) {
      return RangeReason(std::string(name) + " is given more than once");
    }
  }
  if (!from.value || !to.value) {
    return RangeReason("from and to go together: give both, in Unix seconds");
  }
  const std::optional<int64_t> start = whole_number(*from.value);
  const std::optional<int64_t> end = whole_number(*to.value);
  if (!start || !end) {
    // At least one of the two is unreadable here; when both are, from is named.
    return RangeReason(std::string(start ? "to" : "from") +
                       " must be a whole number of seconds since 1970-01-01 (Unix time)");
  }
  if (*end <= *start) {
    return RangeReason("to must be after from");
  }
  if (*end - *start > kLongestHistoryRange) {
    return RangeReason("from and to may be at most " + std::to_string(kLongestHistoryRange) +
                       " seconds (30 days) apart");
  }
  return HistoryWindow{.seconds = *end - *start, .end = *end};
}

}  // namespace

std::string csv_file_name(const HistoryWindow& window, std::time_t now) {
  const std::time_t end = window.end ? static_cast<std::time_t>(*window.end) : now;
  std::tm local{};
#ifdef _WIN32
  // The two platforms take the arguments in opposite order.
  localtime_s(&local, &end);
#else
  localtime_r(&end, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  return "zarvo-history-" + range_label(window.seconds) + "-" + stamp + ".csv";
}

RangeQuery parse_range_query(std::string_view query, std::string_view name) {
  return range_of(find_parameter(query, name), name);
}

CsvQueryRead parse_csv_query(std::string_view query) {
  const Parameter range = find_parameter(query, "range");
  const Parameter from = find_parameter(query, "from");
  const Parameter to = find_parameter(query, "to");
  const Parameter form = find_parameter(query, "form");
  const Parameter names = find_parameter(query, "names");
  CsvQuery read;
  if (form.twice) {
    return RangeReason("form is given more than once");
  }
  if (form.value && *form.value == "sheet") {
    read.form = CsvForm::sheet;
  } else if (form.value && *form.value != "plain") {
    return RangeReason("form must be sheet or plain");
  }
  if (names.twice) {
    return RangeReason("names is given more than once");
  }
  if (names.value && *names.value == "1") {
    read.header = CsvHeader::channel_names;
  } else if (names.value && *names.value != "0") {
    return RangeReason("names must be 0 (the members' keys) or 1 (the channels' names)");
  }
  // One of the two is enough, so a lone from gets exact_window's reason instead of counting as no
  // range.
  const bool exact = from.value || to.value;
  if (exact && range.value) {
    return RangeReason("give either range or from and to, not both");
  }
  if (exact) {
    auto window = exact_window(from, to);
    if (const RangeReason* reason = std::get_if<RangeReason>(&window)) {
      return *reason;
    }
    read.window = std::get<HistoryWindow>(window);
    return read;
  }
  const RangeQuery seconds = range_of(range);
  if (const RangeReason* reason = std::get_if<RangeReason>(&seconds)) {
    return *reason;
  }
  // form or names alone still marks a CSV request, so it gets a reason rather than NoRange.
  if (std::holds_alternative<NoRange>(seconds)) {
    if (!form.value && !names.value) {
      return NoRange{};
    }
    return RangeReason("range, or from and to, is needed");
  }
  read.window.seconds = std::get<int64_t>(seconds);
  return read;
}

std::optional<RangeReason> window_reach_reason(const HistoryWindow& window, int64_t now,
                                               int64_t reach_seconds) {
  // A window without an end runs up to now. With a reach of 900, an end at now - 900 is refused
  // and one at now - 899 passes.
  if (!window.end || *window.end > now - reach_seconds) {
    return std::nullopt;
  }
  return RangeReason("from and to end before the oldest history kept, " +
                     reach_words(reach_seconds) + " back (history_days)");
}

}  // namespace zarvo
