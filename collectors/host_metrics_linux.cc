// Processor, memory, disk space, network and disk I/O from /proc and statvfs.
// Temperatures and battery live in host_metrics_linux_sensors.cc.
#include "collectors/host_metrics_linux.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "collectors/host_cpu_times_linux.h"
#include "collectors/host_figures.h"
#include "collectors/host_linux_files.h"

namespace zarvo {

namespace {

// The kB figures of /proc/meminfo that the memory query needs.
struct MemInfo {
  std::optional<uint64_t> total;
  std::optional<uint64_t> free;
  std::optional<uint64_t> available;
  std::optional<uint64_t> buffers;
  std::optional<uint64_t> cached;
  std::optional<uint64_t> reclaimable;
};

struct MemInfoKey {
  std::string_view name;
  std::optional<uint64_t> MemInfo::*figure;
};

constexpr MemInfoKey kMemInfoKeys[] = {
    {"MemTotal:", &MemInfo::total},         {"MemFree:", &MemInfo::free},
    {"MemAvailable:", &MemInfo::available}, {"Buffers:", &MemInfo::buffers},
    {"Cached:", &MemInfo::cached},          {"SReclaimable:", &MemInfo::reclaimable},
};

// Only the key and the figure of each line are looked at: most of the ~50
// keys are not needed, and their figures are left unparsed.
MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  for (std::string_view line; next_line(text, line);) {
    std::array<std::string_view, 2> fields;
    if (split_fields(line, fields) < 2) {
      continue;
    }
    const auto key = std::find_if(std::begin(kMemInfoKeys), std::end(kMemInfoKeys),
                                  [&](const MemInfoKey& known) { return known.name == fields[0]; });
    if (key == std::end(kMemInfoKeys)) {
      continue;
    }
    if (const std::optional<uint64_t> kib = parse_u64(fields[1])) {
      info.*key->figure = kib;
    }
  }
  return info;
}

// sysfs spells a '/' in a disk name (cciss/c0d0) as '!': the order of the
// names in /sys/block, in which a /proc/diskstats name is looked up as it is.
bool disk_name_less(std::string_view left, std::string_view right) {
  const auto as_sysfs = [](char c) { return static_cast<unsigned char>(c == '/' ? '!' : c); };
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                      [&](char l, char r) { return as_sysfs(l) < as_sysfs(r); });
}

bool has_disk(const std::vector<std::string>& disks, std::string_view name) {
  const auto found = std::lower_bound(disks.begin(), disks.end(), name, disk_name_less);
  return found != disks.end() && !disk_name_less(name, *found);
}

// Field positions in a /proc/diskstats line.
constexpr size_t kDiskName = 2;
constexpr size_t kReads = 3;
constexpr size_t kReadMs = 6;
constexpr size_t kWrites = 7;
constexpr size_t kWriteMs = 10;

// Field positions after the colon of a /proc/net/dev line.
constexpr size_t kRecvBytes = 0;
constexpr size_t kSentBytes = 8;

}  // namespace

LinuxHostMetrics::LinuxHostMetrics(std::filesystem::path root, DeviceRescan rescan)
    : m_root(std::move(root)),
      m_rescan(std::move(rescan)),
      m_stat(m_root / "proc/stat", KeptFile::Kind::whole),
      m_meminfo(m_root / "proc/meminfo", KeptFile::Kind::whole),
      m_net_dev(m_root / "proc/net/dev"),
      m_diskstats(m_root / "proc/diskstats") {}

bool LinuxHostMetrics::due(const std::optional<DeviceRescan::Clock::time_point>& listed_at) const {
  return !listed_at || m_rescan.now() - *listed_at >= m_rescan.period;
}

double LinuxHostMetrics::cpu_percent(std::chrono::duration<double> window) {
  CpuTimes before;
  {
    MutexLock lock(m_lock);
    before = parse_cpu_times(m_stat.read_or_throw(m_buffer));
  }
  if (window.count() > 0) {
    std::this_thread::sleep_for(window);
  }
  MutexLock lock(m_lock);
  return cpu_busy_percent(before, parse_cpu_times(m_stat.read_or_throw(m_buffer)));
}

MemoryFigures LinuxHostMetrics::memory() {
  MutexLock lock(m_lock);
  const MemInfo info = parse_meminfo(m_meminfo.read_or_throw(m_buffer));
  if (!info.total || !info.free || !info.available || *info.total == 0) {
    throw std::runtime_error(m_meminfo.path().string() +
                             ": no MemTotal, MemFree or MemAvailable");
  }
  const int64_t total = static_cast<int64_t>(*info.total);
  const int64_t free = static_cast<int64_t>(*info.free);
  const int64_t available = static_cast<int64_t>(*info.available);
  const double percent = static_cast<double>(total - available) / static_cast<double>(total) * 100;
  // Page cache and reclaimable slab can be given back at once: not "in use".
  int64_t used = total - free - static_cast<int64_t>(info.buffers.value_or(0)) -
                 static_cast<int64_t>(info.cached.value_or(0) + info.reclaimable.value_or(0));
  if (used < 0) {
    used = total - free;
  }
  return MemoryFigures{.percent = round_half_even(percent, 1),
                       .used_bytes = static_cast<uint64_t>(std::max<int64_t>(used, 0)) * 1024};
}

double LinuxHostMetrics::disk_percent(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot query the disk space of " + path.string());
  }
  // Blocks reserved for root count neither as used nor as available.
  const double used = static_cast<double>(info.f_blocks - info.f_bfree) * info.f_frsize;
  const double available = static_cast<double>(info.f_bavail) * info.f_frsize;
  if (used + available <= 0) {
    return 0.0;
  }
  return round_half_even(used / (used + available) * 100, 1);
}

NetCounters LinuxHostMetrics::net_counters() {
  MutexLock lock(m_lock);
  NetCounters counters;
  std::string_view rest = m_net_dev.read_or_throw(m_buffer);
  for (std::string_view line; next_line(rest, line);) {
    // "  eth0: 123 ..." (a long counter may touch the colon); the two header
    // lines have no colon.
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::array<std::string_view, kSentBytes + 1> fields;
    const bool complete = split_fields(line.substr(colon + 1), fields) == fields.size();
    const std::optional<uint64_t> recv = complete ? parse_u64(fields[kRecvBytes]) : std::nullopt;
    const std::optional<uint64_t> sent = complete ? parse_u64(fields[kSentBytes]) : std::nullopt;
    if (!recv || !sent) {
      throw std::runtime_error(m_net_dev.path().string() + ": unexpected line '" +
                               std::string(line) + "'");
    }
    counters.bytes_recv += *recv;
    counters.bytes_sent += *sent;
  }
  return counters;
}

std::vector<std::string> LinuxHostMetrics::list_block_devices() const {
  std::vector<std::string> names;
  for (const std::filesystem::path& entry : list_folder(m_root / "sys/block")) {
    names.push_back(entry.filename().string());
  }
  std::sort(names.begin(), names.end(), disk_name_less);
  return names;
}

std::optional<DiskIoCounters> LinuxHostMetrics::disk_io() {
  MutexLock lock(m_lock);
  const std::optional<std::string_view> text = m_diskstats.read_optional(m_buffer);
  if (!text) {
    return std::nullopt;
  }
  const size_t lines = static_cast<size_t>(std::count(text->begin(), text->end(), '\n'));
  // A disk or partition added or removed changes the lines at once.
  if (due(m_disks.listed_at) || lines != m_diskstats_lines) {
    // Partitions would count twice: whole disks only, the ones with a folder
    // in /sys/block. No names when it cannot be listed, as if no disk had one.
    try {
      m_disks.found = list_block_devices();
    } catch (const OsError&) {
      m_disks.found.clear();
    }
    m_disks.listed_at = m_rescan.now();
    m_diskstats_lines = lines;
  }
  std::optional<DiskIoCounters> totals;
  std::string_view rest = *text;
  for (std::string_view line; next_line(rest, line);) {
    std::array<std::string_view, kWriteMs + 1> fields;
    if (split_fields(line, fields) < fields.size() || !has_disk(m_disks.found, fields[kDiskName])) {
      continue;
    }
    const std::optional<uint64_t> reads = parse_u64(fields[kReads]);
    const std::optional<uint64_t> read_ms = parse_u64(fields[kReadMs]);
    const std::optional<uint64_t> writes = parse_u64(fields[kWrites]);
    const std::optional<uint64_t> write_ms = parse_u64(fields[kWriteMs]);
    if (!reads || !read_ms || !writes || !write_ms) {
      throw OsError(m_diskstats.path().string() + ": unexpected line '" + std::string(line) +
                    "'");
    }
    if (!totals) {
      totals.emplace();
    }
    totals->reads += *reads;
    totals->read_ms += *read_ms;
    totals->writes += *writes;
    totals->write_ms += *write_ms;
  }
  return totals;
}

// The host metrics source of Linux builds.
HostMetricsSource& platform_host_metrics() {
  // One instance serves every thread (its lock). Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static LinuxHostMetrics* const source = new LinuxHostMetrics("/");
  return *source;
}

}  // namespace zarvo
