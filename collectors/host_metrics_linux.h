// The host figures of Linux, read from /proc, /sys and statvfs.
#pragma once

#include <filesystem>

#include "collectors/host_metrics_source.h"

namespace zarvo {

class LinuxHostMetrics : public HostMetricsSource {
 public:
  // /proc and /sys are looked up under `root`; disk_percent uses its path as given.
  explicit LinuxHostMetrics(std::filesystem::path root = "/");

  double cpu_percent(std::chrono::duration<double> window) override;
  MemoryFigures memory() override;
  double disk_percent(const std::filesystem::path& path) override;
  NetCounters net_counters() override;

  std::vector<SensorGroup> temperatures() override;
  std::optional<BatteryStatus> battery() override;
  std::optional<DiskIoCounters> disk_io() override;

 private:
  std::filesystem::path m_root;
};

}  // namespace zarvo
