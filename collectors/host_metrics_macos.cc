// Processor and memory from the Mach host statistics, disk space from
// statfs, network from the routing socket's interface list. Temperatures,
// battery and disk I/O live in host_metrics_macos_sensors.cc.
#include "collectors/host_metrics_macos.h"

#include <mach/mach.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "collectors/host_macos_figures.h"

namespace zarvo {

namespace {

constexpr const char* kDataVolume = "/System/Volumes/Data";

[[noreturn]] void fail(const std::string& what, kern_return_t result) {
  throw std::runtime_error(what + ": " + mach_error_string(result));
}

// One send right for the process's life: each mach_host_self() adds one.
mach_port_t host_port() {
  static const mach_port_t port = mach_host_self();
  return port;
}

CpuTimes read_cpu_times() {
  host_cpu_load_info_data_t load{};
  mach_msg_type_number_t count = HOST_CPU_LOAD_INFO_COUNT;
  const kern_return_t result = host_statistics(host_port(), HOST_CPU_LOAD_INFO,
                                               reinterpret_cast<host_info_t>(&load), &count);
  if (result != KERN_SUCCESS) {
    fail("cannot read the processor times", result);
  }
  return cpu_times_from_ticks(MachCpuTicks{.user = load.cpu_ticks[CPU_STATE_USER],
                                           .system = load.cpu_ticks[CPU_STATE_SYSTEM],
                                           .idle = load.cpu_ticks[CPU_STATE_IDLE],
                                           .nice = load.cpu_ticks[CPU_STATE_NICE]});
}

uint64_t physical_memory_bytes() {
  uint64_t bytes = 0;
  size_t size = sizeof bytes;
  if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read hw.memsize");
  }
  return bytes;
}

// The routing socket's list of interfaces, one message each (and one per
// address), with 64-bit counters in its RTM_IFINFO2 messages.
std::vector<char> interface_list() {
  int name[] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_IFLIST2, 0};
  // The list may grow between the size query and the read: retry a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t size = 0;
    if (sysctl(name, 6, nullptr, &size, nullptr, 0) != 0) {
      break;
    }
    std::vector<char> list(size + size / 4);
    size = list.size();
    if (sysctl(name, 6, list.data(), &size, nullptr, 0) == 0) {
      list.resize(size);
      return list;
    }
    if (errno != ENOMEM) {
      break;
    }
  }
  throw std::system_error(errno, std::generic_category(), "cannot list the network interfaces");
}

}  // namespace

double MacosHostMetrics::cpu_percent(std::chrono::duration<double> window) {
  const CpuTimes before = read_cpu_times();
  if (window.count() > 0) {
    std::this_thread::sleep_for(window);
  }
  return cpu_busy_percent(before, read_cpu_times());
}

MemoryFigures MacosHostMetrics::memory() {
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  const kern_return_t result =
      host_statistics64(host_port(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count);
  if (result != KERN_SUCCESS) {
    fail("cannot read the memory figures", result);
  }
  vm_size_t page_size = 0;
  if (const kern_return_t page = host_page_size(host_port(), &page_size); page != KERN_SUCCESS) {
    fail("cannot read the page size", page);
  }
  return memory_from_vm_pages(MachVmPages{.internal = vm.internal_page_count,
                                          .purgeable = vm.purgeable_count,
                                          .wired = vm.wire_count,
                                          .compressor = vm.compressor_page_count},
                              page_size, physical_memory_bytes());
}

double MacosHostMetrics::disk_percent(const std::filesystem::path& path) {
  // Since macOS 10.15 "/" is the sealed system volume, whose own use never
  // grows; the user's files fill the data volume beside it.
  std::error_code no_data_volume;
  const std::filesystem::path volume =
      path == "/" && std::filesystem::is_directory(kDataVolume, no_data_volume) ? kDataVolume
                                                                                : path;
  struct statfs info {};
  if (::statfs(volume.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot query the disk space of " + volume.string());
  }
  return disk_percent_from_blocks(
      FileSystemBlocks{.total = info.f_blocks, .free = info.f_bfree, .available = info.f_bavail});
}

NetCounters MacosHostMetrics::net_counters() {
  const std::vector<char> list = interface_list();
  NetCounters counters;
  for (size_t offset = 0; offset + sizeof(if_msghdr) <= list.size();) {
    if_msghdr header;
    std::memcpy(&header, list.data() + offset, sizeof header);
    if (header.ifm_msglen == 0) {
      break;
    }
    if (header.ifm_type == RTM_IFINFO2 && offset + sizeof(if_msghdr2) <= list.size()) {
      if_msghdr2 interface;
      std::memcpy(&interface, list.data() + offset, sizeof interface);
      counters.bytes_recv += interface.ifm_data.ifi_ibytes;
      counters.bytes_sent += interface.ifm_data.ifi_obytes;
    }
    offset += header.ifm_msglen;
  }
  return counters;
}

// The host metrics source of macOS builds.
HostMetricsSource& platform_host_metrics() {
  // Stateless, so one instance serves every thread. Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static MacosHostMetrics* const source = new MacosHostMetrics;
  return *source;
}

}  // namespace zarvo
