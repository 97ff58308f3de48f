#include "app/signal_watcher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

namespace zarvo {
namespace {

TEST(SignalWatcher, SigtermAndSigintCallBackOutsideTheHandler) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    std::promise<std::thread::id> called;
    auto done = called.get_future();
    {
      SignalWatcher watcher([&] { called.set_value(std::this_thread::get_id()); });
      std::raise(signal_number);
      ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << signal_number;
    }
    EXPECT_NE(done.get(), std::this_thread::get_id()) << signal_number;
  }
}

}  // namespace
}  // namespace zarvo
