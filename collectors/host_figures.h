// The derived figures of a host reading: decimal rounding, and the
// processor's busy share between two samples of its cumulative times.
#pragma once

#include <cstdint>

namespace zarvo {

// The multiple of 10^-places nearest to the exact binary value of `value`;
// an exact tie goes to the even last digit (0.125 -> 0.12, 0.375 -> 0.38).
// `places` is clamped to [0, 17]; non-finite values come back unchanged.
double round_half_even(double value, int places);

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
