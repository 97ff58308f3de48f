// The host figures of macOS from the system's raw numbers: processor ticks,
// memory pages, file system blocks, the power sources' descriptions and the
// block storage drivers' statistics. Pure, so that they are built and tested
// on every platform; host_metrics_macos*.cc gathers the numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collectors/host_figures.h"
#include "collectors/host_metrics_source.h"

namespace zarvo {

// host_statistics(HOST_CPU_LOAD_INFO): ticks of all processors together.
struct MachCpuTicks {
  uint64_t user = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t nice = 0;
};

// The pages of host_statistics64(HOST_VM_INFO64) that the memory figure needs.
struct MachVmPages {
  uint64_t internal = 0;    // anonymous memory of processes
  uint64_t purgeable = 0;   // of which the system may drop at any time
  uint64_t wired = 0;       // the kernel's, never paged out
  uint64_t compressor = 0;  // holding compressed pages
};

// statfs: block counts in the file system's block size.
struct FileSystemBlocks {
  uint64_t total = 0;
  uint64_t free = 0;       // including those kept for the superuser
  uint64_t available = 0;  // free to the user
};

// The members of one IOPSGetPowerSourceDescription dictionary that the
// battery figures need; a member the dictionary lacks, or holds with another
// type, is nullopt.
struct PowerSourceFields {
  std::optional<std::string> type;   // "Type": "InternalBattery", "UPS", ...
  std::optional<bool> is_present;    // "Is Present"
  std::optional<std::string> state;  // "Power Source State": "AC Power", "Battery Power", ...
  std::optional<int64_t> current_capacity;  // "Current Capacity"
  std::optional<int64_t> max_capacity;      // "Max Capacity"
  std::optional<bool> is_charging;          // "Is Charging"
  std::optional<int64_t> minutes_to_empty;  // "Time to Empty"; -1 while still estimating
};

// One IOBlockStorageDriver's "Statistics": operations and their total times.
struct BlockStorageStatistics {
  uint64_t reads = 0;    // "Operations (Read)"
  uint64_t writes = 0;   // "Operations (Write)"
  uint64_t read_ns = 0;  // "Total Time (Read)", in nanoseconds
  uint64_t write_ns = 0;
};

// The nice ticks are busy time, as on Linux.
CpuTimes cpu_times_from_ticks(const MachCpuTicks& ticks);

// Memory in use as the Activity Monitor counts it (the processes' memory that
// cannot be dropped, the wired and the compressed), against `total_bytes`
// (hw.memsize). Throws std::runtime_error for a zero total or page size.
MemoryFigures memory_from_vm_pages(const MachVmPages& pages, uint64_t page_size,
                                   uint64_t total_bytes);

// Share of the space in use, in percent with 1 decimal; the superuser's
// reserve counts neither as used nor as available, as on Linux.
double disk_percent_from_blocks(const FileSystemBlocks& blocks);

// The first present internal battery among the power sources; nullopt when
// there is none (a desktop, or only a UPS). Throws OsError when the battery
// gives no usable charge figures.
std::optional<BatteryStatus> battery_from_power_sources(
    const std::vector<PowerSourceFields>& sources);

// The drivers' counters summed, the times in whole milliseconds.
DiskIoCounters sum_block_storage(const std::vector<BlockStorageStatistics>& drivers);

}  // namespace zarvo
