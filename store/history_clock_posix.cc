// The elapsed clock on Linux and macOS: CLOCK_BOOTTIME where there is one
// (Linux: CLOCK_MONOTONIC stops while suspended), else CLOCK_MONOTONIC,
// which on macOS goes on during sleep.
#include <time.h>

#include <chrono>

#include "store/history_clock.h"

namespace zarvo {

namespace {

class SystemHistoryClock : public HistoryClock {
 public:
  double wall_seconds() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  double elapsed_seconds() override {
#ifdef CLOCK_BOOTTIME
    constexpr clockid_t kElapsed = CLOCK_BOOTTIME;
#else
    constexpr clockid_t kElapsed = CLOCK_MONOTONIC;
#endif
    timespec now{};
    clock_gettime(kElapsed, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
};

}  // namespace

std::shared_ptr<HistoryClock> system_history_clock() {
  static const std::shared_ptr<HistoryClock> clock = std::make_shared<SystemHistoryClock>();
  return clock;
}

}  // namespace zarvo
