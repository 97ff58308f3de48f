// Time stamps in the forms the system shows and sends.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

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

}  // namespace zarvo
