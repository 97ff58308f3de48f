/*
 * Pins down the wait and the verdict that the remote writer's retry policy gives, with tables of
 * inputs and expected results. The clock is passed in as the fixed kNow, so the waits for date
 * headers come out the same on each run. An empty header exercises the own back-off, a filled one
 * the receiver's wish and its cap.
 */
#include "remote/retry_policy.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Wed, 21 Oct 2026 07:27:00 GMT.
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::from_time_t(1792567620);

TEST(RetryPolicy, FiveHundredsAnd429AreRetriedOtherRefusalsDropped) {
  const struct {
    int status;
    SendVerdict verdict;
  } cases[] = {
      {200, SendVerdict::delivered}, {204, SendVerdict::delivered}, {299, SendVerdict::delivered},
      {429, SendVerdict::retry},     {500, SendVerdict::retry},     {503, SendVerdict::retry},
      {599, SendVerdict::retry},     {400, SendVerdict::drop},      {401, SendVerdict::drop},
      {404, SendVerdict::drop},      {413, SendVerdict::drop},      {300, SendVerdict::drop},
      {600, SendVerdict::drop},
  };
  // The status is printed on failure, since the rows share one expectation. 299, 300, 599 and 600
  // sit on both sides of the range ends.
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_of_status(c.status), c.verdict) << c.status;
  }
}

TEST(RetryPolicy, TheOwnBackoffDoublesUpToItsLongest) {
  EXPECT_EQ(retry_wait(1, "", kNow), kFirstBackoff);
  EXPECT_EQ(retry_wait(2, "", kNow), 2 * kFirstBackoff);
  EXPECT_EQ(retry_wait(3, "", kNow), 4 * kFirstBackoff);
  // Five doublings of 1000 ms would make 32000, so the sixth failure is the first to meet the
  // 30000 cap.
  EXPECT_EQ(retry_wait(6, "", kNow), kLongestBackoff);
  // Doubling 999 times would overflow any integer; the cap has to hold here too.
  EXPECT_EQ(retry_wait(1000, "", kNow), kLongestBackoff);
}

TEST(RetryPolicy, RetryAfterSecondsAndDatesAreFollowedWithinTheCap) {
  const struct {
    const char* header;
    milliseconds wait;
  } cases[] = {
      {"7", seconds(7)},
      {" 0 ", seconds(0)},
      {"120", kLongestRetryAfter},
      {"86400", kLongestRetryAfter},
      {"99999999999999999999999", kLongestRetryAfter},
      // A date: the time until it, within the same cap; a date past, at once.
      {"Wed, 21 Oct 2026 07:28:00 GMT", seconds(60)},
      {" Wed, 21 Oct 2026 07:27:01 GMT", seconds(1)},
      {"Wednesday, 21-Oct-26 07:28:30 GMT", seconds(90)},
      {"Wed Oct 21 07:27:30 2026", seconds(30)},
      {"Wed, 21 Oct 2026 07:30:00 GMT", kLongestRetryAfter},
      {"Thu, 22 Oct 2026 07:27:00 GMT", kLongestRetryAfter},
      {"Wed, 21 Oct 2026 07:27:00 GMT", seconds(0)},
      {"Tue, 20 Oct 2026 07:28:00 GMT", seconds(0)},
      // Neither form: the own back-off of a third failure.
      {"Wed, 21 Oct 2026 07:28:00 CEST", 4 * kFirstBackoff},
      {"soon", 4 * kFirstBackoff},
      {"-5", 4 * kFirstBackoff},
      {"1.5", 4 * kFirstBackoff},
  };
  // Three failures make the own back-off 4000 ms, a wait no readable header in the table gives, so
  // a fallback cannot pass for a followed header.
  for (const auto& c : cases) {
    EXPECT_EQ(retry_wait(3, c.header, kNow), c.wait) << c.header;
  }
}

}  // namespace
}  // namespace zarvo
