// What the host is doing between two snapshots: the answer of GET /api/host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "collectors/host_snapshot.h"
#include "common/json.h"

namespace zarvo {

// How many processes each top list holds.
inline constexpr size_t kTopProcesses = 15;

// The command line of a process as it may be shown (process_command.h);
// empty when it cannot be read.
using CommandOf = std::function<std::string(const ProcessCounters& process)>;

// The figures of `after`, with every rate taken over the time since `before`
// (the same host, taken earlier; a process is matched by pid and name):
//   cpus: [busy percent per core], load: [1, 5, 15] where the system has it,
//   interfaces: [{name, loopback, rx_bytes_per_s, tx_bytes_per_s,
//                 rx_bytes_total, tx_bytes_total}],
//   filesystems: [{mount, type, device, size_bytes, used_bytes, avail_bytes}]
//                (disks' file systems only: no tmpfs or ramfs),
//   disks: [{name, reads_per_s, writes_per_s, read_bytes_per_s,
//            write_bytes_per_s, ms_per_io}],
//   sensors: {temperatures: [{chip, label, celsius}], fans: [{chip, label, rpm}]},
//   processes: {by_cpu, by_memory, by_io, count} when `after` has them: the
//   top `top` by cpu_percent (of one core), by rss_bytes and by read plus
//   write bytes per second (only those that did storage I/O), each
//   {pid, name, user, cpu_percent, rss_bytes, read_bytes_per_s,
//   write_bytes_per_s, command}; the rates are null where the system does
//   not tell. `command_of` is called once per listed process.
JsonObject host_activity(const HostSnapshot& before, const HostSnapshot& after,
                         const CommandOf& command_of, size_t top = kTopProcesses);

// The GET /api/host/network answer: {interfaces: [{name, loopback,
// rx_bytes_total, tx_bytes_total}]}, the counters since boot.
JsonObject interface_totals(const std::vector<InterfaceCounters>& interfaces);

// The top `top` processes of `activity` (an answer of host_activity) by CPU
// and by memory, for keeping with an alert: {by_cpu: [...], by_memory: [...]}
// with pid, name, cpu_percent and rss_bytes each.
JsonObject top_processes_brief(const JsonObject& activity, size_t top);

}  // namespace zarvo
