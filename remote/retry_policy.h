// What the remote writer does with an answer, and how long it waits before
// trying again. Pure.
#pragma once

#include <chrono>
#include <string_view>

namespace zarvo {

enum class SendVerdict {
  delivered,  // 2xx
  // 5xx and 429 (too many requests): the receiver may take the same samples
  // later.
  retry,
  // Any other status: the receiver refuses these samples and would refuse
  // them again.
  drop,
};

SendVerdict verdict_of_status(int status);

// The own back-off doubles from the first to the longest.
inline constexpr std::chrono::milliseconds kFirstBackoff{1000};
inline constexpr std::chrono::milliseconds kLongestBackoff{30000};
// A receiver's Retry-After is followed up to this long; a longer one is
// taken as this.
inline constexpr std::chrono::milliseconds kLongestRetryAfter{120000};

// The wait after `failures` (1 or more) failed attempts in a row.
// `retry_after` is the answer's Retry-After header, when it had one: its
// delay-seconds and its HTTP-date form (the time from `now` to that date, none
// for a date past) are honoured, capped at kLongestRetryAfter; an empty or
// unreadable value gives the own back-off.
std::chrono::milliseconds retry_wait(int failures, std::string_view retry_after,
                                     std::chrono::system_clock::time_point now);

}  // namespace zarvo
