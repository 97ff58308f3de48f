// Processor times of Linux's /proc/stat and the utilisation between two samples.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvo {

// Cumulative clock ticks of all processors together.
struct CpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// The aggregate "cpu" line of /proc/stat. Total is user + nice + system + idle
// + iowait + irq + softirq + steal (guest time is already inside user and
// nice); busy is total minus idle and iowait. Throws std::runtime_error when
// the text has no such line.
CpuTimes parse_cpu_times(std::string_view proc_stat);

// Busy share of the ticks that passed between two samples, in percent
// rounded to 1 decimal, within [0, 100]; 0 when no tick passed.
double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace zarvo
