// Time stamps in the forms the system shows and sends.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// ISO 8601 in UTC with microseconds and "+00:00", for example
// 2024-05-01T12:34:56.789012+00:00; the fraction is left out when the
// microseconds are exactly zero.
std::string utc_timestamp(std::chrono::system_clock::time_point when);
std::string utc_timestamp_now();

// The UTC date and time to the second in a form fit for a file name:
// 20240501-123456.
std::string compact_utc_stamp(std::chrono::system_clock::time_point when);

// Seconds since the Unix epoch, with fraction.
double unix_seconds_now();

// An HTTP date in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t when);

// The time an HTTP date names, in any of the three forms a recipient must
// take: "Sun, 06 Nov 1994 08:49:37 GMT" (the one http_date writes),
// "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year below 70 is 20xx) and
// "Sun Nov  6 08:49:37 1994"; none for any other text or a day that does not
// exist. The weekday's name is read, not checked against the date.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace zarvo
