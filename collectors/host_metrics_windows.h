// The host figures of Windows, from the Win32 and IP Helper functions that
// need no administrator rights.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/host_metrics_source.h"

// The Windows SDK's own structure tags, so that this header needs no <windows.h>.
struct _SYSTEM_POWER_STATUS;
struct _DISK_PERFORMANCE;

namespace zarvo {

class WindowsHostMetrics : public HostMetricsSource {
 public:
  double cpu_percent(std::chrono::duration<double> window) override;
  MemoryFigures memory() override;
  // Relative paths and "/" name folders of the current drive, as Windows has it.
  double disk_percent(const std::filesystem::path& path) override;
  // All interfaces except filter modules, which see the traffic of an
  // interface below them a second time.
  NetCounters net_counters() override;

  // Throws NotSupported: Windows has no temperature sensors that a user
  // without administrator rights may read.
  std::vector<SensorGroup> temperatures() override;
  std::optional<BatteryStatus> battery() override;
  // Summed over the physical drives; nullopt when none gives counters.
  std::optional<DiskIoCounters> disk_io() override;
};

// The names "PhysicalDrive" and a number, in order, among the device names
// that QueryDosDevice lists (each ended by a NUL).
std::vector<std::wstring> physical_drive_names(std::wstring_view device_names);

// The battery as GetSystemPowerStatus describes it; nullopt without a battery.
// Throws OsError when the system does not know the charge.
std::optional<BatteryStatus> battery_status(const _SYSTEM_POWER_STATUS& power);

// The counters of the drives summed, with the times, which Windows counts in
// units of 100 ns, in whole milliseconds.
DiskIoCounters sum_disk_performance(const std::vector<_DISK_PERFORMANCE>& drives);

}  // namespace zarvo
