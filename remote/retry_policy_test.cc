#include "remote/retry_policy.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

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
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_of_status(c.status), c.verdict) << c.status;
  }
}

TEST(RetryPolicy, TheOwnBackoffDoublesUpToItsLongest) {
  EXPECT_EQ(retry_wait(1, ""), kFirstBackoff);
  EXPECT_EQ(retry_wait(2, ""), 2 * kFirstBackoff);
  EXPECT_EQ(retry_wait(3, ""), 4 * kFirstBackoff);
  EXPECT_EQ(retry_wait(6, ""), kLongestBackoff);
  EXPECT_EQ(retry_wait(1000, ""), kLongestBackoff);
}

TEST(RetryPolicy, RetryAfterSecondsAreFollowedWithinTheCap) {
  const struct {
    const char* header;
    milliseconds wait;
  } cases[] = {
      {"7", seconds(7)},
      {" 0 ", seconds(0)},
      {"120", kLongestRetryAfter},
      {"86400", kLongestRetryAfter},
      {"99999999999999999999999", kLongestRetryAfter},
      // Not delay-seconds: the own back-off of a third failure.
      {"Wed, 21 Oct 2026 07:28:00 GMT", 4 * kFirstBackoff},
      {"-5", 4 * kFirstBackoff},
      {"1.5", 4 * kFirstBackoff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_wait(3, c.header), c.wait) << c.header;
  }
}

}  // namespace
}  // namespace zarvo
