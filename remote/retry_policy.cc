/*
 * Sorts a receiver's status into delivered, retry or drop, and works out the wait before the next
 * attempt: the receiver's Retry-After where it can be read, else a back-off that doubles with each
 * failure up to a cap.
 */
#include "remote/retry_policy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>

#include "common/timestamp.h"
#include "common/utf8.h"

namespace zarvo {

SendVerdict verdict_of_status(int status) {
  if (status >= 200 && status <= 299) {
    return SendVerdict::delivered;
  }
  if (status == 429 || (status >= 500 && status <= 599)) {
    return SendVerdict::retry;
  }
  return SendVerdict::drop;
}

std::chrono::milliseconds retry_wait(int failures, std::string_view retry_after,
                                     std::chrono::system_clock::time_point now) {
  const std::string_view text = trim_unicode_whitespace(retry_after);
  if (const std::optional<std::time_t> date = parse_http_date(text)) {
    // Rounded up, so that the retry doesn't come before the date; a date already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::system_clock::from_time_t(*date) - now);
    return std::clamp(wait, std::chrono::milliseconds(0), kLongestRetryAfter);
  }
  uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && error != std::errc::invalid_argument && end == text.data() + text.size()) {
    // An out-of-range number is as long as any other beyond the cap.
    if (error == std::errc::result_out_of_range ||
        seconds > static_cast<uint64_t>(kLongestRetryAfter.count() / 1000)) {
      return kLongestRetryAfter;
    }
    return std::chrono::seconds(seconds);
  }
  // Keeps the shift within 0 to 15: 3 failures give 2 doublings, 4 times kFirstBackoff, and 0
  // counts as 1.
  const int doublings = std::clamp(failures, 1, 16) - 1;
  return std::min(kLongestBackoff, kFirstBackoff * (int64_t{1} << doublings));
}

}  // namespace zarvo
