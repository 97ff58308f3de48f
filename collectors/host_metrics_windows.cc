// Processor, memory, disk space and network from Win32 and the IP Helper.
// Temperatures, battery and disk I/O live in host_metrics_windows_sensors.cc.
#include "collectors/host_metrics_windows.h"

// The socket headers first: the IP Helper declares GetIfTable2 only after them.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "collectors/host_figures.h"
#include "common/windows_text.h"

namespace zarvo {

namespace {

[[noreturn]] void fail(const std::string& what, DWORD code) {
  throw std::runtime_error(what + ": " + windows_error_text(code));
}

uint64_t hundreds_of_ns(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

CpuTimes read_cpu_times() {
  FILETIME idle{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) {
    fail("cannot read the processor times", GetLastError());
  }
  // The kernel time includes the idle time.
  const uint64_t total = hundreds_of_ns(kernel) + hundreds_of_ns(user);
  return CpuTimes{.busy = total - std::min(hundreds_of_ns(idle), total), .total = total};
}

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct FreeMibTable {
  void operator()(MIB_IF_TABLE2* table) const { ::FreeMibTable(table); }
};

}  // namespace

double WindowsHostMetrics::cpu_percent(std::chrono::duration<double> window) {
  const CpuTimes before = read_cpu_times();
  if (window.count() > 0) {
    std::this_thread::sleep_for(window);
  }
  return cpu_busy_percent(before, read_cpu_times());
}

MemoryFigures WindowsHostMetrics::memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    fail("cannot read the memory figures", GetLastError());
  }
  if (status.ullTotalPhys == 0) {
    throw std::runtime_error("the system reports no physical memory");
  }
  // What is not available at once (free, standby lists) is in use.
  const uint64_t used = status.ullTotalPhys - std::min(status.ullAvailPhys, status.ullTotalPhys);
  const double percent = static_cast<double>(used) / static_cast<double>(status.ullTotalPhys) * 100;
  return MemoryFigures{.percent = round_half_even(percent, 1), .used_bytes = used};
}

double WindowsHostMetrics::disk_percent(const std::filesystem::path& path) {
  const std::filesystem::path folder = std::filesystem::path(path).make_preferred();
  ULARGE_INTEGER free_to_caller{};
  ULARGE_INTEGER total{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, &total, nullptr)) {
    fail("cannot query the disk space of " + utf8_path(path), GetLastError());
  }
  // Both figures are the caller's: under a disk quota its share of the quota.
  if (total.QuadPart == 0) {
    return 0.0;
  }
  const double used =
      static_cast<double>(total.QuadPart - std::min(free_to_caller.QuadPart, total.QuadPart));
  return round_half_even(used / static_cast<double>(total.QuadPart) * 100, 1);
}

NetCounters WindowsHostMetrics::net_counters() {
  MIB_IF_TABLE2* raw = nullptr;
  if (const DWORD result = GetIfTable2(&raw); result != NO_ERROR) {
    fail("cannot read the network counters", result);
  }
  const std::unique_ptr<MIB_IF_TABLE2, FreeMibTable> table(raw);
  NetCounters counters;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    if (row.InterfaceAndOperStatusFlags.FilterInterface) {
      continue;
    }
    counters.bytes_recv += row.InOctets;
    counters.bytes_sent += row.OutOctets;
  }
  return counters;
}

// The host metrics source of Windows builds.
HostMetricsSource& platform_host_metrics() {
  // Stateless, so one instance serves every thread. Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static WindowsHostMetrics* const source = new WindowsHostMetrics;
  return *source;
}

}  // namespace zarvo
