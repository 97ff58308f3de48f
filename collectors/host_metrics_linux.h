// The host figures of Linux, read from /proc, /sys and statvfs.
//
// A round reads the same few files again and again: they stay open and are
// read from their start (KeptFile). The devices' folders (hwmon, power
// supplies, block devices) are listed only every DeviceRescan::period, or at
// once when a file of a device listed before has gone or /proc/diskstats
// gains or loses a line; a device plugged in shows within that period, one
// unplugged from the round that misses it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collectors/host_linux_files.h"
#include "collectors/host_metrics_source.h"
#include "common/mutex.h"

namespace zarvo {

// When the devices' folders are listed anew; `now` is the clock (tests move
// it by hand).
struct DeviceRescan {
  using Clock = std::chrono::steady_clock;
  Clock::duration period = std::chrono::seconds(60);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class LinuxHostMetrics : public HostMetricsSource {
 public:
  // /proc and /sys are looked up under `root`; disk_percent uses its path as given.
  explicit LinuxHostMetrics(std::filesystem::path root = "/", DeviceRescan rescan = {});
  LinuxHostMetrics(const LinuxHostMetrics&) = delete;
  LinuxHostMetrics& operator=(const LinuxHostMetrics&) = delete;

  double cpu_percent(std::chrono::duration<double> window) override EXCLUDES(m_lock);
  MemoryFigures memory() override EXCLUDES(m_lock);
  double disk_percent(const std::filesystem::path& path) override;
  NetCounters net_counters() override EXCLUDES(m_lock);
  std::optional<DiskIoCounters> disk_io() override EXCLUDES(m_lock);

  // host_metrics_linux_sensors.cc
  std::vector<SensorGroup> temperatures() override EXCLUDES(m_lock);
  std::optional<BatteryStatus> battery() override EXCLUDES(m_lock);

 private:
  // A hwmon device's temperature inputs in the order of their numbers.
  struct Hwmon {
    std::string name;
    std::vector<KeptFile> inputs;
  };
  // A power supply's files that a round reads (a battery's or the mains'
  // online); the ones its driver does not have read as absent.
  struct PowerSupply {
    bool is_battery = false;  // else the mains
    std::filesystem::path folder;
    KeptFile present, online, status, capacity;
    KeptFile energy_now, energy_full, power_now;
    KeptFile charge_now, charge_full, current_now;
  };
  // What a listing of a folder of devices found, and when.
  template <typename Found>
  struct Listing {
    Found found{};
    std::optional<DeviceRescan::Clock::time_point> listed_at;
  };

  // True when a listing made at `listed_at` is older than the rescan period
  // (or was never made).
  bool due(const std::optional<DeviceRescan::Clock::time_point>& listed_at) const;
  // Runs `read` on the listing, made anew by `list` when due; when a file
  // of it has gone meanwhile (a device unplugged), lists again and reads
  // once more, so that the answer is the one a fresh listing gives.
  template <typename Found, typename List, typename Read>
  auto with_listing(Listing<Found>& listing, List list, Read read) REQUIRES(m_lock);
  std::vector<Hwmon> list_hwmon() const;
  std::vector<PowerSupply> list_power_supplies() const;
  std::vector<std::string> list_block_devices() const;
  std::vector<SensorGroup> read_temperatures() REQUIRES(m_lock);
  std::optional<BatteryStatus> read_battery() REQUIRES(m_lock);
  // A device's file without surrounding white space, nullopt when it does
  // not exist; notes in m_device_gone a file that has gone.
  std::optional<std::string_view> read_value(KeptFile& file) REQUIRES(m_lock);
  std::optional<double> read_number(KeptFile& file) REQUIRES(m_lock);
  std::optional<double> read_ratio(KeptFile& numerator, KeptFile& divisor) REQUIRES(m_lock);
  double battery_percent(PowerSupply& battery) REQUIRES(m_lock);
  int64_t seconds_left(PowerSupply& battery, std::optional<bool> plugged) REQUIRES(m_lock);

  const std::filesystem::path m_root;
  const DeviceRescan m_rescan;

  // Everything below is read and written only under m_lock; cpu_percent
  // does not hold it through its window.
  Mutex m_lock;
  std::vector<char> m_buffer GUARDED_BY(m_lock);  // every read's, reused
  KeptFile m_stat GUARDED_BY(m_lock);
  KeptFile m_meminfo GUARDED_BY(m_lock);
  KeptFile m_net_dev GUARDED_BY(m_lock);
  KeptFile m_diskstats GUARDED_BY(m_lock);
  Listing<std::vector<Hwmon>> m_hwmon GUARDED_BY(m_lock);
  Listing<std::vector<PowerSupply>> m_supplies GUARDED_BY(m_lock);
  // The whole disks' names (/sys/block), ordered by disk_name_less, and how
  // many lines /proc/diskstats had when they were listed.
  Listing<std::vector<std::string>> m_disks GUARDED_BY(m_lock);
  size_t m_diskstats_lines GUARDED_BY(m_lock) = 0;
  bool m_device_gone GUARDED_BY(m_lock) = false;
};

}  // namespace zarvo
