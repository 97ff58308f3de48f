// Processor utilisation between two samples of the cumulative processor times.
#pragma once

#include <cstdint>

namespace zarvo {

// Cumulative time of all processors together, in the platform's unit (clock
// ticks on Linux, 100 ns on Windows): the busy part and the whole.
struct CpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// Busy share of the time that passed between two samples, in percent
// rounded to 1 decimal, within [0, 100]; 0 when no time passed.
double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace zarvo
