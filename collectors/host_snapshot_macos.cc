// The host snapshot of macOS: each processor's ticks from host_processor_info,
// interfaces from getifaddrs, file systems from getfsstat, processes from
// libproc (proc_listpids, proc_pidinfo, proc_pid_rusage). Per-disk counters
// and sensors are not read here.
#include <ifaddrs.h>
#include <libproc.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <net/if.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysctl.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "collectors/host_snapshot.h"

namespace zarvo {

namespace {

// Joins whole seconds and nanoseconds: 5 s and 250000000 ns give 5.25.
double clock_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Throws when the kernel refuses, unlike the other readers here, which return an empty result. The
// kernel allocates the array in this process, and the function has to give it back once the
// figures are copied out.
std::vector<CoreTimes> cores() {
  natural_t count = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t info_count = 0;
  const kern_return_t result = host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO,
                                                   &count, &info, &info_count);
  if (result != KERN_SUCCESS) {
    throw std::runtime_error(std::string("cannot read the processors' times: ") +
                             mach_error_string(result));
  }
  // The counters are in clock ticks since boot: at 100 ticks a second, 12345 ticks are 123.45
  // seconds. As hz is a double, the divisions below keep the fraction.
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto* loads = reinterpret_cast<const processor_cpu_load_info_data_t*>(info);
  std::vector<CoreTimes> cores;
  for (natural_t i = 0; i < count; ++i) {
    const unsigned int* ticks = loads[i].cpu_ticks;
    cores.push_back(CoreTimes{.user = ticks[CPU_STATE_USER] / hz,
                              .nice = ticks[CPU_STATE_NICE] / hz,
                              .system = ticks[CPU_STATE_SYSTEM] / hz,
                              .idle = ticks[CPU_STATE_IDLE] / hz});
  }
  // The size is in bytes, while info_count counts integers and not processors: 8 processors with 4
  // states each are 32 integers, or 128 bytes.
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                info_count * sizeof(integer_t));
  return cores;
}

// The link-level entries carry the counters (32-bit: they wrap at 4 GiB,
// which the rates and Prometheus's rate() take as a reset).
std::vector<InterfaceCounters> interfaces() {
  std::vector<InterfaceCounters> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) {
    return list;
  }
  for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs gives an entry for each address, so an interface with several addresses comes up
    // several times. Keeping only AF_LINK entries avoids counting it more than once. The null test
    // must come first, as an entry may have no address.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_LINK ||
        entry->ifa_data == nullptr) {
      continue;
    }
    const auto* data = static_cast<const if_data*>(entry->ifa_data);
    list.push_back(InterfaceCounters{.name = entry->ifa_name,
                                     .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                                     .rx_bytes = data->ifi_ibytes,
                                     .tx_bytes = data->ifi_obytes});
  }
  ::freeifaddrs(all);
  return list;
}

std::vector<FilesystemSpace> filesystems() {
  std::vector<FilesystemSpace> list;
  // Without a buffer the call only returns the number of mounts. MNT_NOWAIT takes the figures the
  // kernel already has, so an unresponsive network volume does not hold up the snapshot.
  const int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
  if (count <= 0) {
    return list;
  }
  std::vector<struct statfs> mounts(static_cast<size_t>(count));
  // The table may have changed since the count: the buffer size limits what is written, and filled
  // says how many entries are valid. On failure it is -1 and the loop does not run.
  const int filled = ::getfsstat(mounts.data(), static_cast<int>(mounts.size() * sizeof(struct statfs)),
                                 MNT_NOWAIT);
  for (int i = 0; i < filled; ++i) {
    const struct statfs& fs = mounts[static_cast<size_t>(i)];
    const std::string type = fs.f_fstypename;
    if (type == "devfs" || type == "autofs" || (fs.f_flags & MNT_DONTBROWSE) != 0) {
      continue;  // the kernel's views and the system's hidden volumes
    }
    // Sizes are blocks times the block size: 1000000 blocks of 4096 bytes are 4096000000 bytes.
    // f_bfree counts all free blocks, f_bavail those an ordinary user may take.
    list.push_back(FilesystemSpace{.mount = fs.f_mntonname,
                                   .type = type,
                                   .device = fs.f_mntfromname,
                                   .size_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_bsize,
                                   .free_bytes = static_cast<uint64_t>(fs.f_bfree) * fs.f_bsize,
                                   .avail_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_bsize});
  }
  return list;
}

// Seconds since 1970 with microseconds as the fraction; without a value from the kernel the result
// is empty, not zero.
std::optional<double> boot_time() {
  timeval boot{};
  size_t size = sizeof boot;
  if (::sysctlbyname("kern.boottime", &boot, &size, nullptr, 0) != 0) {
    return std::nullopt;
  }
  return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_usec) / 1e6;
}

// The system is asked anew on each call; only the cache of user names outlives one. processes()
// changes that cache without a lock, so snapshots with processes must not overlap.
class MacosHostSnapshot : public HostSnapshotSource {
 public:
  std::vector<InterfaceCounters> interface_counters() override { return interfaces(); }

  // An exception from cores() leaves this method and there is no snapshot at all; the other groups
  // just stay at their defaults when their call fails. The monotonic clock is for the time between
  // two snapshots, as the real-time clock can be set back or forward.
  HostSnapshot snapshot(WithProcesses with_processes) override {
    HostSnapshot snapshot;
    snapshot.monotonic_seconds = clock_seconds(CLOCK_MONOTONIC);
    snapshot.unix_seconds = clock_seconds(CLOCK_REALTIME);
    snapshot.cores = cores();
    // Tells the reader which modes cores() fills, so that the others are not mistaken for measured
    // zeros.
    snapshot.cpu_modes = CpuModes::user_nice_system_idle;
    std::array<double, 3> load{};
    // The call returns how many averages it stored; fewer than three leave the whole group unset.
    if (::getloadavg(load.data(), 3) == 3) {
      snapshot.load = load;
    }
    uint64_t memory = 0;
    size_t size = sizeof memory;
    if (::sysctlbyname("hw.memsize", &memory, &size, nullptr, 0) == 0) {
      snapshot.memory.total = memory;
    }
    snapshot.interfaces = interfaces();
    snapshot.filesystems = filesystems();
    snapshot.boot_time = boot_time();
    utsname name{};
    if (::uname(&name) == 0) {
      snapshot.system_name = SystemName{.nodename = name.nodename, .sysname = name.sysname,
                                        .release = name.release, .machine = name.machine};
    }
    if (with_processes == WithProcesses::yes) {
      snapshot.processes = processes();
      // Set even when the list came back empty, which keeps "none found" apart from "not asked
      // for".
      snapshot.processes_taken = true;
    }
    return snapshot;
  }

  // KERN_PROCARGS2: the argument count, the executable's path, then the
  // arguments, each ended by a NUL.
  std::vector<std::string> command_arguments(int64_t pid) override {
    std::vector<std::string> arguments;
    int max_size = 0;
    size_t size = sizeof max_size;
    int name_max[] = {CTL_KERN, KERN_ARGMAX};
    // KERN_ARGMAX is the system's limit for the arguments of a process, so a buffer of that size
    // has room for them.
    if (::sysctl(name_max, 2, &max_size, &size, nullptr, 0) != 0 || max_size <= 0) {
      return arguments;
    }
    std::string buffer(static_cast<size_t>(max_size), '\0');
    size = buffer.size();
    int name[] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
    // The call sets size to the bytes it wrote. Fewer than an int would leave no argument count to
    // copy below.
    if (::sysctl(name, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) {
      return arguments;
    }
    int count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // With a count of 2 and "/bin/sh", three NULs, "sh", NUL, "-c", NUL: the path starts at 4, its
    // first NUL is at 11, and the loop moves on to 14, where the first argument begins.
    size_t at = buffer.find('\0', sizeof count);  // past the executable's path
    while (at < size && buffer[at] == '\0') {
      ++at;
    }
    // The environment follows the arguments in the same block, so the count has to end the loop.
    // The min covers a last argument without its NUL.
    while (at < size && static_cast<int>(arguments.size()) < count) {
      const size_t end = std::min(buffer.find('\0', at), size);
      arguments.push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return arguments;
  }

 private:
  std::vector<ProcessCounters> processes() {
    std::vector<ProcessCounters> list;
    const int bytes = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (bytes <= 0) {
      return list;
    }
    // Sixteen places more than the first call asked for leave room for processes started in
    // between.
    std::vector<pid_t> pids(static_cast<size_t>(bytes) / sizeof(pid_t) + 16);
    const int filled = ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(),
                                       static_cast<int>(pids.size() * sizeof(pid_t)));
    pids.resize(static_cast<size_t>(std::max(filled, 0)) / sizeof(pid_t));
    // The tasks' times are in Mach absolute time units.
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    // numer / denom is the number of nanoseconds in a unit. With 125 / 3, 24000000 units are
    // 1000000000 ns, which is 1 second.
    const double seconds_per_unit =
        static_cast<double>(timebase.numer) / static_cast<double>(timebase.denom) / 1e9;
    for (const pid_t pid : pids) {
      proc_taskallinfo info{};
      if (pid <= 0 || ::proc_pidinfo(pid, PROC_PIDTASKALLINFO, 0, &info, sizeof info) !=
                          static_cast<int>(sizeof info)) {
        continue;  // ended, or not ours to look at
      }
      // pbi_name has room for a longer name than pbi_comm but may be empty, hence the choice.
      ProcessCounters process{
          .pid = pid,
          .name = info.pbsd.pbi_name[0] != '\0' ? info.pbsd.pbi_name : info.pbsd.pbi_comm,
          .uid = info.pbsd.pbi_uid,
          .cpu_seconds = static_cast<double>(info.ptinfo.pti_total_user +
                                             info.ptinfo.pti_total_system) *
                         seconds_per_unit,
          .rss_bytes = info.ptinfo.pti_resident_size};
      rusage_info_v2 usage{};
      // If this fails, the process is still listed, with its I/O figures left unset.
      if (::proc_pid_rusage(pid, RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&usage)) == 0) {
        process.read_bytes = usage.ri_diskio_bytesread;
        process.write_bytes = usage.ri_diskio_byteswritten;
      }
      // Each uid is looked up once, since getpwuid may have to ask a directory service. A uid
      // without an account is shown, and cached, as its number.
      auto known = m_user_names.find(process.uid);
      if (known == m_user_names.end()) {
        const passwd* entry = ::getpwuid(process.uid);
        known = m_user_names
                    .emplace(process.uid, entry ? entry->pw_name : std::to_string(process.uid))
                    .first;
      }
      process.user = known->second;
      list.push_back(std::move(process));
    }
    return list;
  }

  // Entries are not removed, so an account renamed while the program runs keeps its old name here.
  std::map<uint32_t, std::string> m_user_names;
};

}  // namespace

HostSnapshotSource& platform_host_snapshot() {
  // Created on the first call and never deleted, so the reference stays valid even while other
  // static objects are destroyed at exit.
  static MacosHostSnapshot* const source = new MacosHostSnapshot();
  return *source;
}

}  // namespace zarvo
