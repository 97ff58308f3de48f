#include "collectors/host_cpu_times.h"

#include <algorithm>

#include "collectors/host_rounding.h"

namespace zarvo {

double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) {
    return 0.0;
  }
  // Idle time may run backwards (Linux's iowait), so busy can even shrink: clamp.
  const double busy = static_cast<double>(after.busy) - static_cast<double>(before.busy);
  const double total = static_cast<double>(after.total - before.total);
  return round_half_even(std::clamp(busy / total * 100.0, 0.0, 100.0), 1);
}

}  // namespace zarvo
