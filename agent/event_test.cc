#include "agent/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace zarvo {
namespace {

using namespace std::chrono_literals;

TEST(Event, StaysSetUntilCleared) {
  Event event;
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait_for(10ms));
  event.set();
  EXPECT_TRUE(event.is_set());
  EXPECT_TRUE(event.wait_for(0s));
  EXPECT_TRUE(event.wait_for(10ms));
  event.clear();
  EXPECT_FALSE(event.is_set());
}

TEST(Event, WaitReturnsWhenSetFromAnotherThread) {
  Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  // A long time-out that the set cuts short; a failure here would hang for
  // a minute rather than pass.
  EXPECT_TRUE(event.wait_for(60s));
  setter.join();

  event.clear();
  std::thread second_setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  event.wait();
  EXPECT_TRUE(event.is_set());
  second_setter.join();
}

TEST(Event, NonPositiveOrNanTimeoutOnlyTests) {
  Event event;
  EXPECT_FALSE(event.wait_for(std::chrono::duration<double>(-1.0)));
  EXPECT_FALSE(event.wait_for(std::chrono::duration<double>(std::nan(""))));
}

}  // namespace
}  // namespace zarvo
