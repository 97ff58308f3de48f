// Processor, memory, disk space, network and disk I/O from /proc and statvfs.
// Temperatures and battery live in host_metrics_linux_sensors.cc.
#include "collectors/host_metrics_linux.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "collectors/host_cpu_times.h"
#include "collectors/host_linux_files.h"
#include "collectors/host_rounding.h"

namespace zarvo {

namespace {

// The kB figures of /proc/meminfo that the memory query needs.
struct MemInfo {
  std::optional<uint64_t> total;
  std::optional<uint64_t> free;
  std::optional<uint64_t> available;
  uint64_t buffers = 0;
  uint64_t cached = 0;
  uint64_t reclaimable = 0;
};

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  for (std::string_view line : split_lines(text)) {
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 2) {
      continue;
    }
    const std::optional<uint64_t> kib = parse_u64(fields[1]);
    if (!kib) {
      continue;
    }
    const std::string_view key = fields[0];
    if (key == "MemTotal:") {
      info.total = kib;
    } else if (key == "MemFree:") {
      info.free = kib;
    } else if (key == "MemAvailable:") {
      info.available = kib;
    } else if (key == "Buffers:") {
      info.buffers = *kib;
    } else if (key == "Cached:") {
      info.cached = *kib;
    } else if (key == "SReclaimable:") {
      info.reclaimable = *kib;
    }
  }
  return info;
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

LinuxHostMetrics::LinuxHostMetrics(std::filesystem::path root) : m_root(std::move(root)) {}

double LinuxHostMetrics::cpu_percent(std::chrono::duration<double> window) {
  const std::filesystem::path stat = m_root / "proc/stat";
  const CpuTimes before = parse_cpu_times(read_file(stat));
  if (window.count() > 0) {
    std::this_thread::sleep_for(window);
  }
  return cpu_busy_percent(before, parse_cpu_times(read_file(stat)));
}

MemoryFigures LinuxHostMetrics::memory() {
  const std::filesystem::path file = m_root / "proc/meminfo";
  const MemInfo info = parse_meminfo(read_file(file));
  if (!info.total || !info.free || !info.available || *info.total == 0) {
    throw std::runtime_error(file.string() + ": no MemTotal, MemFree or MemAvailable");
  }
  const int64_t total = static_cast<int64_t>(*info.total);
  const int64_t free = static_cast<int64_t>(*info.free);
  const int64_t available = static_cast<int64_t>(*info.available);
  const double percent = static_cast<double>(total - available) / static_cast<double>(total) * 100;
  // Page cache and reclaimable slab can be given back at once: not "in use".
  int64_t used = total - free - static_cast<int64_t>(info.buffers) -
                 static_cast<int64_t>(info.cached + info.reclaimable);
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
  const std::filesystem::path file = m_root / "proc/net/dev";
  NetCounters counters;
  const std::string text = read_file(file);
  for (std::string_view line : split_lines(text)) {
    // "  eth0: 123 ..." (a long counter may touch the colon); the two header
    // lines have no colon.
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::vector<std::string_view> fields = split_fields(line.substr(colon + 1));
    const std::optional<uint64_t> recv =
        fields.size() > kSentBytes ? parse_u64(fields[kRecvBytes]) : std::nullopt;
    const std::optional<uint64_t> sent =
        fields.size() > kSentBytes ? parse_u64(fields[kSentBytes]) : std::nullopt;
    if (!recv || !sent) {
      throw std::runtime_error(file.string() + ": unexpected line '" + std::string(line) + "'");
    }
    counters.bytes_recv += *recv;
    counters.bytes_sent += *sent;
  }
  return counters;
}

std::optional<DiskIoCounters> LinuxHostMetrics::disk_io() {
  const std::filesystem::path file = m_root / "proc/diskstats";
  const std::optional<std::string> text = read_optional_file(file);
  if (!text) {
    return std::nullopt;
  }
  std::optional<DiskIoCounters> totals;
  for (std::string_view line : split_lines(*text)) {
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() <= kWriteMs) {
      continue;
    }
    // Only whole disks have a folder in /sys/block; partitions would count twice.
    std::string name(fields[kDiskName]);
    std::replace(name.begin(), name.end(), '/', '!');
    std::error_code ignored;
    if (!std::filesystem::exists(m_root / "sys/block" / name, ignored)) {
      continue;
    }
    const std::optional<uint64_t> reads = parse_u64(fields[kReads]);
    const std::optional<uint64_t> read_ms = parse_u64(fields[kReadMs]);
    const std::optional<uint64_t> writes = parse_u64(fields[kWrites]);
    const std::optional<uint64_t> write_ms = parse_u64(fields[kWriteMs]);
    if (!reads || !read_ms || !writes || !write_ms) {
      throw OsError(file.string() + ": unexpected line '" + std::string(line) + "'");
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

}  // namespace zarvo
