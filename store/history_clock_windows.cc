// The elapsed clock on Windows: the tick count, which goes on while the
// computer sleeps.
#include <windows.h>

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

  double elapsed_seconds() override { return static_cast<double>(GetTickCount64()) / 1000.0; }
};

}  // namespace

std::shared_ptr<HistoryClock> system_history_clock() {
  static const std::shared_ptr<HistoryClock> clock = std::make_shared<SystemHistoryClock>();
  return clock;
}

}  // namespace zarvo
