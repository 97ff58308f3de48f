#include "app/signal_watcher.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "app/signal_source_windows.h"
#else
#include <csignal>
#endif

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace zarvo {
namespace {

struct StopSignal {
  std::string name;
  // Delivers the signal to this process; false when it could not.
  bool (*deliver)();
};

#ifdef _WIN32
// The event goes to every process of the console, this one included. A test
// runner may start the program without a console, so it gets one of its own,
// with the handling of Ctrl+C that a parent may have turned off turned on.
bool generate_ctrl_c() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    return true;
  }
  FreeConsole();
  return AllocConsole() && SetConsoleCtrlHandler(nullptr, FALSE) &&
         GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

// Wine generates Ctrl+C only, so Ctrl+Break goes to the handler directly, as
// the system's thread would call it.
const std::vector<StopSignal> kStopSignals = {
    {"Ctrl+C", generate_ctrl_c},
    {"Ctrl+Break", [] { return signal_source::on_console_event(CTRL_BREAK_EVENT) == TRUE; }},
};
#else
const std::vector<StopSignal> kStopSignals = {
    {"SIGTERM", [] { return std::raise(SIGTERM) == 0; }},
    {"SIGINT", [] { return std::raise(SIGINT) == 0; }},
};
#endif

TEST(SignalWatcher, StopSignalsCallBackOutsideTheHandler) {
  for (const StopSignal& signal : kStopSignals) {
    std::promise<std::thread::id> called;
    auto done = called.get_future();
    {
      SignalWatcher watcher([&] { called.set_value(std::this_thread::get_id()); });
      ASSERT_TRUE(signal.deliver()) << signal.name;
      ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << signal.name;
    }
    EXPECT_NE(done.get(), std::this_thread::get_id()) << signal.name;
  }
}

#ifdef _WIN32
// The process ends as soon as the handler returns from a closing event, so it
// holds on until the watcher has done its work and been destroyed.
TEST(SignalWatcher, ClosingEventsHoldTheHandlerUntilTheWatcherIsGone) {
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    std::promise<void> called;
    std::future<BOOL> handled;
    {
      SignalWatcher watcher([&] { called.set_value(); });
      handled = std::async(std::launch::async, signal_source::on_console_event, event);
      ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
          << event;
      EXPECT_EQ(handled.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << event;
    }
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(5)), std::future_status::ready) << event;
    EXPECT_EQ(handled.get(), TRUE) << event;
  }
  // Events the program does not know are left to the next handler.
  EXPECT_EQ(signal_source::on_console_event(CTRL_SHUTDOWN_EVENT + 1), FALSE);
}
#endif

}  // namespace
}  // namespace zarvo
