// The host figures of macOS, from the Mach host statistics, sysctl, statfs
// and the interface list, and from IOKit loaded at run time.
#pragma once

#include "collectors/host_metrics_source.h"

namespace zarvo {

class MacosHostMetrics : public HostMetricsSource {
 public:
  double cpu_percent(std::chrono::duration<double> window) override;
  MemoryFigures memory() override;
  double disk_percent(const std::filesystem::path& path) override;
  // All interfaces, the loopback among them, as on Linux; 64-bit counters.
  NetCounters net_counters() override;

  // Throws NotSupported: the sensors are behind the System Management
  // Controller's private interface.
  std::vector<SensorGroup> temperatures() override;
  // From IOKit's power sources; throws NotSupported when IOKit does not load.
  std::optional<BatteryStatus> battery() override;
  // Summed over IOKit's block storage drivers; throws NotSupported when
  // IOKit does not load, nullopt when no driver gives statistics.
  std::optional<DiskIoCounters> disk_io() override;
};

}  // namespace zarvo
