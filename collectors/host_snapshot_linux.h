// The host snapshot of Linux, from /proc, /sys, statvfs and uname.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "collectors/host_snapshot.h"

namespace zarvo {

// A process's /proc files kept open between measurements; -1 when not open.
struct ProcessFiles {
  int stat = -1;
  int io = -1;
  uint64_t round = 0;  // the last measurement that saw the process
};

class LinuxHostSnapshot : public HostSnapshotSource {
 public:
  // /proc and /sys are looked up under `root`; statvfs asks the mount points
  // as /proc/mounts names them.
  explicit LinuxHostSnapshot(std::filesystem::path root = "/");
  ~LinuxHostSnapshot() override;  // host_processes_linux.cc
  LinuxHostSnapshot(const LinuxHostSnapshot&) = delete;
  LinuxHostSnapshot& operator=(const LinuxHostSnapshot&) = delete;

  HostSnapshot snapshot(WithProcesses processes) override;
  std::vector<std::string> command_arguments(int64_t pid) override;  // host_processes_linux.cc
  std::vector<InterfaceCounters> interface_counters() override { return interfaces(); }

  // The groups, each from its own files (public for the tests).
  std::vector<CoreTimes> cores() const;
  std::optional<double> boot_time() const;
  MemoryCounters memory() const;
  std::vector<InterfaceCounters> interfaces() const;
  std::vector<FilesystemSpace> filesystems() const;
  std::vector<DiskCounters> disks() const;
  void read_sensors(HostSnapshot& snapshot) const;   // host_snapshot_linux_sensors.cc
  std::vector<ProcessCounters> processes();          // host_processes_linux.cc

 private:
  std::filesystem::path m_root;
  double m_ticks_per_second;
  uint64_t m_page_bytes;
  std::map<uint32_t, std::string> m_user_names;  // uid -> name, looked up once
  std::unordered_map<int64_t, ProcessFiles> m_open_files;  // by pid
  uint64_t m_round = 0;
};

}  // namespace zarvo
