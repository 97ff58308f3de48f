/*
 * Drives the queue from a single thread, which cannot block because each pop() follows a push or a
 * close that has already released the semaphore.
 */
#include "server/request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

// The session stays null, as the queue only moves requests and never looks at their connection.
WholeRequest request_for(std::string target) {
  WholeRequest whole;
  whole.outcome.kind = ReadOutcome::Kind::request;
  whole.outcome.request.target = std::move(target);
  return whole;
}

TEST(RequestQueueTest, HandsRequestsOverInOrderUntilClosedThenGivesBackTheRest) {
  RequestQueue queue;
  ASSERT_TRUE(queue.push(request_for("/first")));
  ASSERT_TRUE(queue.push(request_for("/second")));
  std::optional<WholeRequest> oldest = queue.pop();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(oldest->outcome.request.target, "/first");
  ASSERT_TRUE(queue.push(request_for("/third")));

  std::vector<std::string> left;
  for (const WholeRequest& waiting : queue.close()) {
    left.push_back(waiting.outcome.request.target);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"/second", "/third"}));
  EXPECT_FALSE(queue.push(request_for("/late")));
  // The permits of "/second" and "/third" are still there, yet a closed queue gives nothing.
  EXPECT_FALSE(queue.pop().has_value());
}

TEST(RequestQueueTest, ABoundedPushLeavesTheRequestWithTheCallerWhenFullOrClosed) {
  RequestQueue queue;
  WholeRequest first = request_for("/first");
  WholeRequest second = request_for("/second");
  ASSERT_TRUE(queue.push_within(first, 1));
  // One request waits and the limit is 1, so the second is refused before it is moved from, and
  // its target is still intact.
  EXPECT_FALSE(queue.push_within(second, 1));
  EXPECT_EQ(second.outcome.request.target, "/second");
  ASSERT_TRUE(queue.pop().has_value());
  EXPECT_TRUE(queue.push_within(second, 1));  // room again once one is taken
  queue.close();
  WholeRequest late = request_for("/late");
  EXPECT_FALSE(queue.push_within(late, 1));
  EXPECT_EQ(late.outcome.request.target, "/late");
}

}  // namespace
}  // namespace zarvo
