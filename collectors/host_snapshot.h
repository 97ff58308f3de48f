// One moment of what the host is doing, as the system's cumulative counters.
//
// The platform's source fills a HostSnapshot; rates come from two of them
// (host_activity.h) and the node figures of /metrics from one (node_metrics.h).
// Every group is optional: a figure the system does not give is left empty or
// nullopt, never guessed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

// One processor's times since boot in seconds, by mode. Linux fills every
// mode; other systems the ones they count (the rest stay 0).
struct CoreTimes {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;

  double total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  double busy() const { return total() - idle - iowait; }
};

struct InterfaceCounters {
  std::string name;
  bool loopback = false;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

struct FilesystemSpace {
  std::string mount;
  std::string type;
  std::string device;
  uint64_t size_bytes = 0;
  uint64_t free_bytes = 0;   // free blocks, including those reserved for root
  uint64_t avail_bytes = 0;  // what an ordinary user may still write
};

// A whole block device's totals since boot.
struct DiskCounters {
  std::string name;
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t read_bytes = 0;
  uint64_t written_bytes = 0;
  uint64_t read_ms = 0;
  uint64_t write_ms = 0;
  uint64_t io_ms = 0;  // time the device was busy
};

struct Temperature {
  std::string chip;   // the driver's name ("coretemp")
  std::string label;  // the sensor's label, else its file name ("temp1")
  std::string node_chip;    // the chip as node_exporter names it (from the device path)
  std::string node_sensor;  // "temp1"
  double celsius = 0;
};

struct Fan {
  std::string chip;
  std::string label;
  double rpm = 0;
};

struct PowerSupply {
  std::string name;
  double capacity_percent = 0;
};

struct ProcessCounters {
  int64_t pid = 0;
  std::string name;
  uint32_t uid = 0;  // POSIX; Windows leaves it and fills user instead
  std::string user;
  double cpu_seconds = 0;  // user + system time since the process started
  uint64_t rss_bytes = 0;
  std::optional<uint64_t> read_bytes;  // storage I/O since start, where readable
  std::optional<uint64_t> write_bytes;
};

// Memory figures in bytes, named as /proc/meminfo names them.
struct MemoryCounters {
  std::optional<uint64_t> total, available, free, buffers, cached, swap_total, swap_free;
};

struct SystemName {
  std::string nodename, sysname, release, machine;
};

// Which modes of CoreTimes the system counts.
enum class CpuModes { all, user_nice_system_idle, user_system_idle };

struct HostSnapshot {
  double monotonic_seconds = 0;  // when it was taken, for the rates
  double unix_seconds = 0;
  std::vector<CoreTimes> cores;
  CpuModes cpu_modes = CpuModes::all;
  std::optional<std::array<double, 3>> load;  // 1, 5 and 15 minutes
  MemoryCounters memory;
  std::vector<InterfaceCounters> interfaces;
  std::vector<FilesystemSpace> filesystems;
  std::vector<DiskCounters> disks;
  std::vector<Temperature> temperatures;
  std::vector<Fan> fans;
  std::vector<PowerSupply> power_supplies;
  std::optional<double> boot_time;  // Unix time
  std::optional<SystemName> system_name;
  std::vector<ProcessCounters> processes;
  bool processes_taken = false;
};

enum class WithProcesses { yes, no };

// The platform's seam: one snapshot per call. Stateless apart from caches of
// names, so one instance serves one caller at a time (HostSampler's lock).
// A group the system fails to give is left empty; only a failure of the
// processor times throws (std::runtime_error naming the cause).
class HostSnapshotSource {
 public:
  virtual ~HostSnapshotSource() = default;
  virtual HostSnapshot snapshot(WithProcesses processes) = 0;
  // The arguments a process was started with; none when they cannot be read
  // (another user's process on some systems, a process that has ended).
  virtual std::vector<std::string> command_arguments(int64_t pid) = 0;
  // The interfaces' counters alone, for a caller that asks often; a platform
  // whose snapshot reads more than them gives a cheaper way.
  virtual std::vector<InterfaceCounters> interface_counters() {
    return snapshot(WithProcesses::no).interfaces;
  }
};

// The source of this platform; the build picks the host_snapshot_<platform>.cc
// that defines it.
HostSnapshotSource& platform_host_snapshot();

}  // namespace zarvo
