/*
 * Scans the text line by line, splits each line into a fixed array of views and sums the aggregate
 * processor line into busy and total ticks.
 */
#include "collectors/host_cpu_times_linux.h"

#include <array>
#include <stdexcept>

#include "collectors/host_linux_files.h"

namespace zarvo {

namespace {

// Fields after "cpu": user nice system idle iowait irq softirq steal guest guest_nice.
constexpr size_t kIdle = 3;
constexpr size_t kIowait = 4;
constexpr size_t kCountedFields = 8;  // up to steal

}  // namespace

CpuTimes parse_cpu_times(std::string_view proc_stat) {
  for (std::string_view line; next_line(proc_stat, line);) {
    // Nine slots, the name and eight figures: splitting stops there, so the guest fields are never
    // added twice.
    std::array<std::string_view, 1 + kCountedFields> fields;
    const size_t count = split_fields(line, fields);
    // Compares the whole field, so per-processor lines such as "cpu0" don't match.
    if (count == 0 || fields[0] != "cpu") {
      continue;
    }
    // Fields up to idle are required; later ones that are absent count as zero.
    if (count < 1 + kIdle + 1) {
      throw std::runtime_error("/proc/stat: the cpu line has too few fields");
    }
    uint64_t total = 0;
    uint64_t idle = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
      const std::optional<uint64_t> ticks = parse_u64(fields[i + 1]);
      if (!ticks) {
        throw std::runtime_error("/proc/stat: the cpu line has a field that is not a number");
      }
      total += *ticks;
      if (i == kIdle || i == kIowait) {
        idle += *ticks;
      }
    }
    return CpuTimes{.busy = total - idle, .total = total};
  }
  throw std::runtime_error("/proc/stat: no cpu line");
}

}  // namespace zarvo
