// The platform seam of the host collector: one query per figure.
//
// One instance may serve several threads at once: a source that keeps files
// open between calls guards them itself. Core queries (processor, memory, disk space, network)
// report any failure by throwing an exception whose what() names the cause.
// The optional groups (temperatures, battery, disk I/O) report a missing
// facility as "no data" (empty list, nullopt) and throw NotSupported or
// OsError for the failures that the collector tolerates.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo {

// The platform has no way to give this figure at all.
class NotSupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operating system failed to give a figure of an optional group.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MemoryFigures {
  double percent = 0.0;  // share of the physical memory in use
  uint64_t used_bytes = 0;
};

// System-wide totals since boot.
struct NetCounters {
  uint64_t bytes_sent = 0;
  uint64_t bytes_recv = 0;
};

struct SensorGroup {
  std::string name;
  std::vector<double> celsius;  // current temperatures, in the platform's order
};

struct BatteryStatus {
  // Values of secs_left that carry no estimate (any value <= 0 means none).
  static constexpr int64_t kOnExternalPower = -2;
  static constexpr int64_t kUnknown = -1;

  double percent = 0.0;
  std::optional<bool> plugged;  // nullopt: the platform cannot tell
  int64_t secs_left = kUnknown;
};

// System-wide totals since boot; times in milliseconds.
struct DiskIoCounters {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t read_ms = 0;
  uint64_t write_ms = 0;
};

class HostMetricsSource {
 public:
  virtual ~HostMetricsSource() = default;

  // Utilisation of all processors over `window`, in percent; blocks for the
  // window (two samples of the processor times). A zero window is allowed.
  virtual double cpu_percent(std::chrono::duration<double> window) = 0;
  virtual MemoryFigures memory() = 0;
  // Share of the space in use on the file system that holds `path`, in percent.
  virtual double disk_percent(const std::filesystem::path& path) = 0;
  virtual NetCounters net_counters() = 0;

  // Groups in a fixed order; empty when the host has no sensors.
  virtual std::vector<SensorGroup> temperatures() = 0;
  // nullopt when the host has no battery.
  virtual std::optional<BatteryStatus> battery() = 0;
  // nullopt when the host has no disks.
  virtual std::optional<DiskIoCounters> disk_io() = 0;
};

// The process-wide source of this platform, defined beside its implementation
// in the one host_metrics_<platform>.cc that the build picks.
HostMetricsSource& platform_host_metrics();

}  // namespace zarvo
