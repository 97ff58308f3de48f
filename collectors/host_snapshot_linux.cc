// Processors, memory, interfaces, file systems and disks of Linux. Sensors are
// in host_snapshot_linux_sensors.cc, processes in host_processes_linux.cc.
#include "collectors/host_snapshot_linux.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "collectors/host_linux_files.h"
#include "common/decimal_double.h"

namespace zarvo {

namespace {

namespace fs = std::filesystem;

// Whole seconds and nanoseconds are joined into one double: 12 s and 250000000 ns give 12.25.
double clock_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The kB lines of /proc/meminfo that the snapshot keeps.
struct MemInfoKey {
  // Kept with its colon, because memory() compares it with the whole first field of a line; so
  // "Cached:" does not match "SwapCached:".
  std::string_view name;
  // A pointer to member, so that one loop in memory() can fill whichever figure the key stands
  // for.
  std::optional<uint64_t> MemoryCounters::*figure;
};
constexpr MemInfoKey kMemInfoKeys[] = {
    {"MemTotal:", &MemoryCounters::total},   {"MemAvailable:", &MemoryCounters::available},
    {"MemFree:", &MemoryCounters::free},     {"Buffers:", &MemoryCounters::buffers},
    {"Cached:", &MemoryCounters::cached},    {"SwapTotal:", &MemoryCounters::swap_total},
    {"SwapFree:", &MemoryCounters::swap_free},
};

// File system types that hold no files of a disk (the kernel's own views and
// containers' layers), left out as node_exporter leaves them out.
constexpr std::string_view kPseudoTypes[] = {
    "autofs",   "binfmt_misc", "bpf",      "cgroup",     "cgroup2",   "configfs",
    "debugfs",  "devpts",      "devtmpfs", "fusectl",    "hugetlbfs", "iso9660",
    "mqueue",   "nsfs",        "overlay",  "proc",       "procfs",    "pstore",
    "rpc_pipefs", "securityfs", "selinuxfs", "squashfs", "sysfs",     "tracefs"};
// Each stands for itself and everything below it; is_pseudo_mount compares whole path components.
constexpr std::string_view kPseudoMounts[] = {"/dev", "/proc", "/sys"};

// Takes the fields as /proc/mounts writes them, before unescaping. The type is tested first, then
// the mount point, so a real file system type is still left out when it sits under one of the
// system's own folders.
bool is_pseudo_mount(std::string_view type, std::string_view mount) {
  if (std::find(std::begin(kPseudoTypes), std::end(kPseudoTypes), type) != std::end(kPseudoTypes)) {
    return true;
  }
  for (std::string_view pseudo : kPseudoMounts) {
    // The character after the prefix must be a slash or the end: "/dev" and "/dev/shm" match,
    // "/developer" does not.
    if (mount.starts_with(pseudo) &&
        (mount.size() == pseudo.size() || mount[pseudo.size()] == '/')) {
      return true;
    }
  }
  return mount.starts_with("/run/credentials/") || mount.starts_with("/var/lib/docker/") ||
         mount.starts_with("/var/lib/containers/storage/");
}

// /proc/mounts writes a blank, tab, line feed or backslash of a path as \ooo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow the backslash. An escape that ends the field still passes:
    // for "\040" alone i is 0 and 3 < 4.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // The digits are octal: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        // Skips the three digits; the loop's own increment passes the backslash.
        i += 3;
        continue;
      }
    }
    // A backslash without three octal digits after it also ends here and is copied as it stands.
    out += field[i];
  }
  return out;
}

// Devices that node_exporter leaves out of the disk figures: RAM disks,
// loop devices and floppies.
bool is_ignored_disk(std::string_view name) {
  // A name is ignored only when a number follows the prefix: "loop0" is, a bare "loop" is not.
  // "zram" needs its own entry since "zram0" does not start with "ram".
  for (std::string_view prefix : {"ram", "zram", "loop", "fd"}) {
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        parse_u64(name.substr(prefix.size()))) {
      return true;
    }
  }
  return false;
}

constexpr uint64_t kSectorBytes = 512;  // /proc/diskstats counts 512-byte sectors

}  // namespace

LinuxHostSnapshot::LinuxHostSnapshot(fs::path root)
    : m_root(std::move(root)),
      m_ticks_per_second(static_cast<double>(::sysconf(_SC_CLK_TCK))),
      m_page_bytes(static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) {}

// The clocks are read first and the processor times straight after, so that the stamp lies close
// to the counters whose rates are divided by it. An exception from cores() leaves before the
// slower groups are read, and the caller gets no partial snapshot.
HostSnapshot LinuxHostSnapshot::snapshot(WithProcesses with_processes) {
  HostSnapshot snapshot;
  snapshot.monotonic_seconds = clock_seconds(CLOCK_MONOTONIC);
  snapshot.unix_seconds = clock_seconds(CLOCK_REALTIME);
  snapshot.cores = cores();
  snapshot.boot_time = boot_time();
  if (const std::optional<std::string> text = read_optional_file(m_root / "proc/loadavg")) {
    std::array<std::string_view, 3> fields;
    std::array<double, 3> load{};
    // The three averages are kept together or not at all: one missing or unreadable field ends the
    // loop and leaves load as nullopt, so a 0 from value_or never gets out.
    bool complete = split_fields(*text, fields) == 3;
    for (size_t i = 0; complete && i < 3; ++i) {
      const std::optional<double> value = read_decimal_double(fields[i]);
      complete = value.has_value();
      load[i] = value.value_or(0);
    }
    if (complete) {
      snapshot.load = load;
    }
  }
  snapshot.memory = memory();
  snapshot.interfaces = interfaces();
  snapshot.filesystems = filesystems();
  snapshot.disks = disks();
  read_sensors(snapshot);
  utsname name{};
  if (::uname(&name) == 0) {
    snapshot.system_name =
        SystemName{.nodename = name.nodename, .sysname = name.sysname, .release = name.release,
                   .machine = name.machine};
  }
  if (with_processes == WithProcesses::yes) {
    snapshot.processes = processes();
    // Tells an empty process list that was asked for from one that was not taken.
    snapshot.processes_taken = true;
  }
  return snapshot;
}

// Gives one entry per cpuN line in the file's order; the number itself is not kept.
std::vector<CoreTimes> LinuxHostSnapshot::cores() const {
  const fs::path file = m_root / "proc/stat";
  const std::string text = read_file(file);
  std::vector<CoreTimes> cores;
  std::string_view rest = text;
  for (std::string_view line; next_line(rest, line);) {
    // "cpu0 user nice system idle iowait irq softirq steal guest guest_nice";
    // the aggregate "cpu" line has no number.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
      continue;
    }
    // Room for the name and eight modes, which drops guest and guest_nice: Linux already counts
    // them within user and nice, so adding them would count that time twice.
    std::array<std::string_view, 9> fields;
    const size_t count = split_fields(line, fields);
    std::array<double, 8> ticks{};
    // Field 0 is the name, hence the shift by one. A line with fewer columns leaves the remaining
    // modes at 0. At 100 ticks a second, 250 ticks become 2.5 s.
    for (size_t i = 1; i < count; ++i) {
      const std::optional<uint64_t> value = parse_u64(fields[i]);
      // A bad number fails the whole reading; taken as 0 it would look like a cumulative counter
      // that fell back.
      if (!value) {
        throw std::runtime_error(file.string() + ": unexpected line '" + std::string(line) + "'");
      }
      ticks[i - 1] = static_cast<double>(*value) / m_ticks_per_second;
    }
    cores.push_back(CoreTimes{.user = ticks[0], .nice = ticks[1], .system = ticks[2],
                              .idle = ticks[3], .iowait = ticks[4], .irq = ticks[5],
                              .softirq = ticks[6], .steal = ticks[7]});
  }
  if (cores.empty()) {
    throw std::runtime_error(file.string() + ": no cpuN line");
  }
  return cores;
}

// Reads /proc/stat anew, apart from cores(). Without a readable btime line the answer is nullopt.
std::optional<double> LinuxHostSnapshot::boot_time() const {
  const std::string text = read_file(m_root / "proc/stat");
  std::string_view rest = text;
  for (std::string_view line; next_line(rest, line);) {
    std::array<std::string_view, 2> fields;
    if (split_fields(line, fields) == 2 && fields[0] == "btime") {
      if (const std::optional<uint64_t> seconds = parse_u64(fields[1])) {
        return static_cast<double>(*seconds);
      }
    }
  }
  return std::nullopt;
}

MemoryCounters LinuxHostSnapshot::memory() const {
  MemoryCounters memory;
  const std::optional<std::string> text = read_optional_file(m_root / "proc/meminfo");
  // Owns the text that rest, line and the fields only view, so it must outlive the loop. A missing
  // file becomes an empty text and every figure stays nullopt.
  const std::string content = text.value_or("");
  std::string_view rest = content;
  for (std::string_view line; next_line(rest, line);) {
    std::array<std::string_view, 2> fields;
    if (split_fields(line, fields) < 2) {
      continue;
    }
    for (const MemInfoKey& key : kMemInfoKeys) {
      if (key.name == fields[0]) {
        if (const std::optional<uint64_t> kib = parse_u64(fields[1])) {
          // A line of 16384 kB is stored as 16777216 bytes.
          memory.*key.figure = *kib * 1024;
        }
      }
    }
  }
  return memory;
}

std::vector<InterfaceCounters> LinuxHostSnapshot::interfaces() const {
  std::vector<InterfaceCounters> interfaces;
  const std::optional<std::string> text = read_optional_file(m_root / "proc/net/dev");
  const std::string content = text.value_or("");
  std::string_view rest = content;
  for (std::string_view line; next_line(rest, line);) {
    // "  eth0: 123 ..." (a long counter may touch the colon); the two header
    // lines have no colon.
    const size_t colon = line.rfind(':');
    // The last colon is the one searched for, because an alias such as "eth0:1" has one in its
    // name while the counters have none.
    if (colon == std::string_view::npos) {
      continue;
    }
    std::array<std::string_view, 9> fields;
    std::array<std::string_view, 1> name;
    if (split_fields(line.substr(colon + 1), fields) < fields.size() ||
        split_fields(line.substr(0, colon), name) != 1) {
      continue;
    }
    InterfaceCounters counters{.name = std::string(name[0])};
    counters.rx_bytes = parse_u64(fields[0]).value_or(0);
    // Eight receive columns come first, so index 8 is the first transmit column, its bytes. An
    // unreadable counter counts as 0.
    counters.tx_bytes = parse_u64(fields[8]).value_or(0);
    // IFF_LOOPBACK in the interface's flags.
    const std::optional<std::string> flags =
        read_optional_value(m_root / "sys/class/net" / counters.name / "flags");
    // The file holds hexadecimal text: "0x9" has bit 0x8 set and is a loopback, "0x1003" has not.
    const unsigned long bits = flags ? std::strtoul(flags->c_str(), nullptr, 16) : 0;
    // Without a flags file the name decides.
    counters.loopback = flags ? (bits & 0x8) != 0 : counters.name == "lo";
    interfaces.push_back(std::move(counters));
  }
  return interfaces;
}

// Entries are not merged: a device mounted in two places appears once for each mount point.
std::vector<FilesystemSpace> LinuxHostSnapshot::filesystems() const {
  std::vector<FilesystemSpace> filesystems;
  const std::optional<std::string> text = read_optional_file(m_root / "proc/mounts");
  const std::string content = text.value_or("");
  std::string_view rest = content;
  for (std::string_view line; next_line(rest, line);) {
    std::array<std::string_view, 3> fields;
    if (split_fields(line, fields) < 3 || is_pseudo_mount(fields[2], fields[1])) {
      continue;
    }
    // statvfs needs the real path, so the escapes are undone before the call.
    FilesystemSpace space{.mount = unescape_mount_field(fields[1]),
                          .type = std::string(fields[2]),
                          .device = unescape_mount_field(fields[0])};
    struct statvfs info {};
    if (::statvfs(space.mount.c_str(), &info) != 0) {
      continue;  // gone, or not ours to look at
    }
    // Block counts are in units of f_frsize. The cast comes before the product so that it is
    // computed in 64 bits: 262144 blocks of 4096 bytes are 1073741824.
    space.size_bytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    space.free_bytes = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
    space.avail_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    filesystems.push_back(std::move(space));
  }
  return filesystems;
}

std::vector<DiskCounters> LinuxHostSnapshot::disks() const {
  std::vector<DiskCounters> disks;
  const std::optional<std::string> text = read_optional_file(m_root / "proc/diskstats");
  if (!text) {
    return disks;
  }
  // Only whole disks have a folder in /sys/block: partitions would count twice.
  std::vector<std::string> whole;
  // The binary search below needs these names in ascending order, so it depends on the order in
  // which list_folder gives them.
  for (const fs::path& entry : list_folder(m_root / "sys/block")) {
    whole.push_back(entry.filename().string());
  }
  std::string_view rest = *text;
  for (std::string_view line; next_line(rest, line);) {
    // major minor name, then reads merged sectors ms, writes merged sectors ms,
    // in flight, io_ms, weighted ms.
    std::array<std::string_view, 13> fields;
    // Thirteen fields reach exactly to io_ms at index 12; the weighted time and later columns are
    // not read, and shorter lines are skipped.
    if (split_fields(line, fields) < fields.size()) {
      continue;
    }
    // A folder name cannot hold a slash, so /sys/block writes '!' in its place. Only this copy is
    // changed; the reported name keeps the slash.
    std::string sys_name(fields[2]);
    std::replace(sys_name.begin(), sys_name.end(), '/', '!');  // cciss/c0d0
    if (!std::binary_search(whole.begin(), whole.end(), sys_name) || is_ignored_disk(fields[2])) {
      continue;
    }
    std::array<uint64_t, 13> n{};
    for (size_t i = 3; i < fields.size(); ++i) {
      n[i] = parse_u64(fields[i]).value_or(0);
    }
    // The indices of n are the field positions in the line. Sectors become bytes here: 2048
    // sectors are 1048576 bytes.
    disks.push_back(DiskCounters{.name = std::string(fields[2]), .reads = n[3], .writes = n[7],
                                 .read_bytes = n[5] * kSectorBytes,
                                 .written_bytes = n[9] * kSectorBytes, .read_ms = n[6],
                                 .write_ms = n[10], .io_ms = n[12]});
  }
  return disks;
}

// Created on the first call and never deleted, so it stays usable while other static objects are
// destroyed at exit.
HostSnapshotSource& platform_host_snapshot() {
  static LinuxHostSnapshot* const source = new LinuxHostSnapshot();
  return *source;
}

}  // namespace zarvo
