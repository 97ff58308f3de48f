#include "common/timestamp.h"

#include <cstdio>

namespace zarvo {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Whole microseconds, rounded down as the wall clock's reader does.
  auto micros = floor<microseconds>(when);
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

}  // namespace zarvo
