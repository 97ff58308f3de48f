/*
 * Checks that a semaphore counts its releases: two let two acquires through on the same thread,
 * while a third acquire on another thread stays blocked until a third release.
 */
#include "common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zarvo {
namespace {

TEST(SemaphoreTest, EachReleaseLetsOneAcquirePassAndNoMore) {
  Semaphore semaphore;
  semaphore.release();
  semaphore.release();
  semaphore.acquire();  // neither of these waits
  semaphore.acquire();

  std::atomic<bool> passed{false};
  auto waiter = std::async(std::launch::async, [&] {
    semaphore.acquire();
    passed = true;
  });
  // Still waiting after 100 ms means that the two earlier releases were used up.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(passed);
  semaphore.release();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace zarvo
