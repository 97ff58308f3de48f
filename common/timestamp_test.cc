/*
 * Tests the time stamp functions with tables of inputs and expected results, and checks the two
 * that read the current time against the clock itself or a pattern. The tables lean on the edges:
 * times before 1970, leap days, cut fractions and a second count beyond 32 signed bits. HTTP dates
 * are written, read, and then sent through both directions.
 */
#include "common/timestamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace zarvo {
namespace {

using namespace std::chrono;

TEST(TimestampTest, UtcTimestampForms) {
  const sys_days may_first = 2024y / May / 1;
  struct Case {
    system_clock::time_point when;
    std::string expected;
  };
  // The fraction is either missing or six digits long. The last two rows send a time just before
  // the epoch and one far in the future through the same arithmetic.
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {may_first + 12h + 34min + 56s + 789012us, "2024-05-01T12:34:56.789012+00:00"},
      // Below a microsecond is cut off, never rounded up.
      {may_first + 56s + 789012999ns, "2024-05-01T00:00:56.789012+00:00"},
      {may_first + 999ns, "2024-05-01T00:00:00+00:00"},
      {may_first + 1us, "2024-05-01T00:00:00.000001+00:00"},
      {may_first + 500ms, "2024-05-01T00:00:00.500000+00:00"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59+00:00"},
      {system_clock::time_point{} - 1us, "1969-12-31T23:59:59.999999+00:00"},
      {sys_days{2200y / December / 31} + 1s, "2200-12-31T00:00:01+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_timestamp(c.when), c.expected) << c.expected;
  }
}

TEST(TimestampTest, CompactUtcStampCutsToTheSecond) {
  const sys_days may_first = 2024y / May / 1;
  struct Case {
    system_clock::time_point when;
    std::string expected;
  };
  // The 999 ms are dropped, and 1 ms before the epoch lands in the last second of 1969, since
  // rounding goes down and not towards zero.
  const Case cases[] = {
      {may_first + 12h + 34min + 56s + 999ms, "20240501-123456"},
      {sys_days{2024y / December / 31} + 23h + 59min + 59s, "20241231-235959"},
      {system_clock::time_point{} - 1ms, "19691231-235959"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_utc_stamp(c.when), c.expected) << c.expected;
  }
}

TEST(TimestampTest, HttpDate) {
  struct Case {
    std::time_t when;
    std::string expected;
  };
  // 784111777 is 9075 days of 86400 seconds plus 31777, which is 08:49:37. 2147483648 is one more
  // than a signed 32-bit count can hold.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_date(c.when), c.expected) << c.when;
  }
}

TEST(TimestampTest, HttpDatesReadInEachOfTheirThreeForms) {
  struct Case {
    std::string_view text;
    std::optional<std::time_t> when;
  };
  // The first six rows give two moments in three forms each. Among the rejected texts, 29 Feb 2027
  // is well formed and fails at the calendar check, 24:00:00 fails the limit on hours, and "6 Nov"
  // lacks the second digit.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 1792567680},
      {"Wednesday, 21-Oct-26 07:28:00 GMT", 1792567680},
      {"Wed Oct 21 07:28:00 2026", 1792567680},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      // Not dates: another zone, a day that does not exist, a part missing or left over.
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Mon, 29 Feb 2027 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"120", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_http_date(c.text), c.when) << c.text;
  }
  // What http_date writes reads back.
  for (const std::time_t when : {std::time_t{0}, std::time_t{951782400}, std::time_t{2147483648}}) {
    EXPECT_EQ(parse_http_date(http_date(when)), when) << when;
  }
}

TEST(TimestampTest, NowReadsTheWallClock) {
  // Clock readings on both sides bracket the tested value without a fixed tolerance, as long as
  // the clock is not set back in between.
  const double before = duration<double>(system_clock::now().time_since_epoch()).count();
  const double seconds = unix_seconds_now();
  const double after = duration<double>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, seconds);
  EXPECT_LE(seconds, after);
  // std::regex, since GoogleTest's own regular expressions are simpler on Windows.
  const std::regex form(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?\+00:00)");
  // The pattern's fraction is optional because utc_timestamp leaves it out when the microseconds
  // are zero.
  EXPECT_TRUE(std::regex_match(utc_timestamp_now(), form)) << utc_timestamp_now();
}

}  // namespace
}  // namespace zarvo
