/*
 * Turns raw macOS counters into the figures of a host reading, each function working from its
 * arguments alone. Counters that contradict each other, such as more free blocks than blocks, are
 * clamped before unsigned subtractions so that these cannot wrap. Zero memory sizes and unusable
 * battery charges throw, while an empty file system gives 0 percent and a missing battery nullopt.
 */
#include "collectors/host_macos_figures.h"

#include <algorithm>
#include <stdexcept>

#include "collectors/host_figures.h"

namespace zarvo {

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;
constexpr int64_t kSecondsPerMinute = 60;

}  // namespace

CpuTimes cpu_times_from_ticks(const MachCpuTicks& ticks) {
  const uint64_t busy = ticks.user + ticks.system + ticks.nice;
  // Total is built from busy, so busy cannot exceed it within one sample.
  return CpuTimes{.busy = busy, .total = busy + ticks.idle};
}

MemoryFigures memory_from_vm_pages(const MachVmPages& pages, uint64_t page_size,
                                   uint64_t total_bytes) {
  if (total_bytes == 0 || page_size == 0) {
    throw std::runtime_error("the system reports no physical memory");
  }
  const uint64_t kept = pages.internal - std::min(pages.purgeable, pages.internal);
  // The cap keeps the percentage at 100 or below when the page counts add up to more than the
  // machine has.
  const uint64_t used = std::min((kept + pages.wired + pages.compressor) * page_size, total_bytes);
  const double percent = static_cast<double>(used) / static_cast<double>(total_bytes) * 100;
  return MemoryFigures{.percent = round_half_even(percent, 1), .used_bytes = used};
}

double disk_percent_from_blocks(const FileSystemBlocks& blocks) {
  const double used = static_cast<double>(blocks.total - std::min(blocks.free, blocks.total));
  const double available = static_cast<double>(blocks.available);
  // Avoids 0 / 0 for a file system without blocks.
  if (used + available <= 0) {
    return 0.0;
  }
  return round_half_even(used / (used + available) * 100, 1);
}

std::optional<BatteryStatus> battery_from_power_sources(
    const std::vector<PowerSourceFields>& sources) {
  const auto battery = std::find_if(sources.begin(), sources.end(), [](const auto& source) {
    // Comparing the optional with false lets a source that lacks the member count as present; only
    // an explicit false rules it out.
    return source.type == "InternalBattery" && source.is_present != false;
  });
  if (battery == sources.end()) {
    return std::nullopt;
  }
  // The two presence tests come first, so the later ones may dereference; a maximum above 0 keeps
  // the division below valid.
  if (!battery->current_capacity || !battery->max_capacity || *battery->max_capacity <= 0 ||
      *battery->current_capacity < 0) {
    throw OsError("the battery's power source gives no charge figures");
  }
  BatteryStatus status;
  // A worn battery may report more than its last full charge.
  status.percent = std::min(static_cast<double>(*battery->current_capacity) /
                                static_cast<double>(*battery->max_capacity) * 100,
                            100.0);
  if (battery->state == "AC Power") {
    status.plugged = true;
  } else if (battery->state == "Battery Power") {
    status.plugged = false;
  }
  // External power is tested before the estimate, so a charging battery's minutes are ignored. An
  // empty `plugged` does not equal true, which leaves is_charging to decide.
  if (status.plugged == true || battery->is_charging == true) {
    status.secs_left = BatteryStatus::kOnExternalPower;
  } else if (battery->minutes_to_empty.value_or(0) > 0) {
    // 312 minutes become 18720 seconds; a missing, zero or -1 estimate leaves secs_left at its
    // default.
    status.secs_left = *battery->minutes_to_empty * kSecondsPerMinute;
  }
  return status;
}

DiskIoCounters sum_block_storage(const std::vector<BlockStorageStatistics>& drivers) {
  DiskIoCounters totals;
  uint64_t read_ns = 0;
  uint64_t write_ns = 0;
  for (const BlockStorageStatistics& driver : drivers) {
    totals.reads += driver.reads;
    totals.writes += driver.writes;
    // Summed in nanoseconds, so that only the total loses its fraction of a millisecond.
    read_ns += driver.read_ns;
    write_ns += driver.write_ns;
  }
  totals.read_ms = read_ns / kNsPerMs;
  totals.write_ms = write_ns / kNsPerMs;
  return totals;
}

}  // namespace zarvo
