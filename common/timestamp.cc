/*
 * Writes UTC time stamps in three formats and reads HTTP dates back. The writers floor the time to
 * its day, take the calendar date from that day and the clock time from the rest, which keeps the
 * rest non-negative before 1970 too. Reading goes through a DateReader that remembers a mismatch,
 * so fixed_date, rfc850_date and asctime_date list their parts in order and test at_end once.
 * parse_http_date tries these three in turn and then checks that the day exists.
 */
#include "common/timestamp.h"

#include <cstdio>

namespace zarvo {

namespace {

// Sunday comes first to match weekday::c_encoding, which http_date uses as the index.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

// Reads an HTTP date's parts from left to right; every read fails once one has.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : m_rest(text) {}

  bool ok() const { return m_ok; }
  // Leftover text also makes this false, so trailing characters reject a date.
  bool at_end() const { return m_ok && m_rest.empty(); }

  void literal(std::string_view word) {
    if (m_ok && m_rest.starts_with(word)) {
      m_rest.remove_prefix(word.size());
    } else {
      m_ok = false;
    }
  }
  // One of `names`, as its index.
  template <size_t N>
  unsigned name(const char* const (&names)[N]) {
    for (unsigned i = 0; m_ok && i < N; ++i) {
      if (m_rest.starts_with(names[i])) {
        m_rest.remove_prefix(std::string_view(names[i]).size());
        return i;
      }
    }
    m_ok = false;
    // This 0 looks like the index of the first name, so a result counts only once at_end has
    // confirmed the whole read.
    return 0;
  }
  // Takes exactly `count` digits: with a count of 2, "06" gives 6 and "6 " fails.
  int digits(size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!m_ok || m_rest.empty() || m_rest[0] < '0' || m_rest[0] > '9') {
        m_ok = false;
        return 0;
      }
      value = value * 10 + (m_rest[0] - '0');
      m_rest.remove_prefix(1);
    }
    return value;
  }
  // "HH:MM:SS" as seconds into the day; 60 stands for a leap second.
  int clock_time() {
    const int hours = digits(2);
    literal(":");
    const int minutes = digits(2);
    literal(":");
    const int seconds = digits(2);
    if (hours > 23 || minutes > 59 || seconds > 60) {
      m_ok = false;
    }
    // 08:49:37 gives 28800 + 2940 + 37 = 31777.
    return hours * 3600 + minutes * 60 + seconds;
  }

 private:
  std::string_view m_rest;
  bool m_ok = true;
};

struct DateParts {
  int year;
  unsigned month;  // 1..12
  unsigned day;
  int seconds;  // into the day
};

std::optional<DateParts> fixed_date(std::string_view text) {
  DateReader reader(text);
  reader.name(kWeekdays);
  reader.literal(", ");
  DateParts parts{};
  parts.day = static_cast<unsigned>(reader.digits(2));
  reader.literal(" ");
  // name counts from 0 and months from 1: "Nov" has index 10 and is month 11.
  parts.month = reader.name(kMonths) + 1;
  reader.literal(" ");
  parts.year = reader.digits(4);
  reader.literal(" ");
  parts.seconds = reader.clock_time();
  reader.literal(" GMT");
  return reader.at_end() ? std::optional(parts) : std::nullopt;
}

std::optional<DateParts> rfc850_date(std::string_view text) {
  DateReader reader(text);
  reader.name(kLongWeekdays);
  reader.literal(", ");
  DateParts parts{};
  parts.day = static_cast<unsigned>(reader.digits(2));
  reader.literal("-");
  parts.month = reader.name(kMonths) + 1;
  reader.literal("-");
  const int year = reader.digits(2);
  // A date that would lie more than 50 years ahead is of the century before.
  parts.year = year < 70 ? 2000 + year : 1900 + year;
  reader.literal(" ");
  parts.seconds = reader.clock_time();
  reader.literal(" GMT");
  return reader.at_end() ? std::optional(parts) : std::nullopt;
}

std::optional<DateParts> asctime_date(std::string_view text) {
  DateReader reader(text);
  reader.name(kWeekdays);
  reader.literal(" ");
  DateParts parts{};
  parts.month = reader.name(kMonths) + 1;
  reader.literal(" ");
  // A one-digit day is padded with a second space: in "Sun Nov  6" index 7 is the separator and
  // index 8 the padding.
  if (text.size() > 8 && text[8] == ' ') {
    reader.literal(" ");
    parts.day = static_cast<unsigned>(reader.digits(1));
  } else {
    parts.day = static_cast<unsigned>(reader.digits(2));
  }
  reader.literal(" ");
  parts.seconds = reader.clock_time();
  reader.literal(" ");
  parts.year = reader.digits(4);
  return reader.at_end() ? std::optional(parts) : std::nullopt;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Whole microseconds, rounded down as the wall clock's reader does.
  auto micros = floor<microseconds>(when);
  // One microsecond before the epoch falls on day -1 and leaves 23:59:59.999999 of it, so the date
  // is 1969-12-31.
  auto day = floor<days>(micros);
  year_month_day date(day);
  hh_mm_ss time(micros - day);
  char buffer[64];
  int length = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<long long>(time.seconds().count()));
  std::string result(buffer, static_cast<size_t>(length));
  // The seconds printed above are whole, so the fraction is added separately. Padding to six
  // digits matters: 1 microsecond must become ".000001", not ".1".
  if (long long fraction = time.subseconds().count(); fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06lld", fraction);
    result += buffer;
  }
  return result + "+00:00";
}

std::string compact_utc_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const sys_seconds moment = floor<seconds>(when);
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::string utc_timestamp_now() { return utc_timestamp(std::chrono::system_clock::now()); }

// Relies on system_clock counting from the Unix epoch, which C++20 guarantees.
double unix_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string http_date(std::time_t when) {
  using namespace std::chrono;
  const sys_seconds moment{seconds(when)};
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  const weekday week_day(day);
  // Fixed English names: the locale must not change a protocol field.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kWeekdays[week_day.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  // At most one form can match, because the weekday's first three letters are followed by a comma,
  // a further letter or a space.
  std::optional<DateParts> parts = fixed_date(text);
  if (!parts) {
    parts = rfc850_date(text);
  }
  if (!parts) {
    parts = asctime_date(text);
  }
  if (!parts) {
    return std::nullopt;
  }
  // The readers check digits, not the calendar, so day 00 or 29 Feb 2027 gets this far. Without
  // the ok() test, 29 Feb 2027 would turn into 1 March.
  const year_month_day date{year(parts->year), month(parts->month), day(parts->day)};
  if (!date.ok()) {
    return std::nullopt;
  }
  // A clock time of 23:59:60 is 86400 seconds, so it gives midnight of the next day.
  const sys_seconds moment = sys_days(date) + seconds(parts->seconds);
  return static_cast<std::time_t>(moment.time_since_epoch().count());
}

}  // namespace zarvo
