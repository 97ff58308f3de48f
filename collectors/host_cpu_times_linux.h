// Processor times of Linux's /proc/stat.
#pragma once

#include <string_view>

#include "collectors/host_figures.h"

namespace zarvo {

// The aggregate "cpu" line of /proc/stat, in clock ticks. Total is user +
// nice + system + idle + iowait + irq + softirq + steal (guest time is
// already inside user and nice); busy is total minus idle and iowait. Throws
// std::runtime_error when the text has no such line.
CpuTimes parse_cpu_times(std::string_view proc_stat);

}  // namespace zarvo
