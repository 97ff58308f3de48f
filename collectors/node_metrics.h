// The host's figures under node_exporter's names, types, labels and units,
// so that queries and dashboards written for node_exporter read them the same.
#pragma once

#include <vector>

#include "collectors/host_snapshot.h"
#include "common/metric_samples.h"

namespace zarvo {

// The samples of one snapshot; a group the snapshot lacks is left out:
//   node_uname_info{nodename,sysname,release,machine} 1, node_boot_time_seconds,
//   node_time_seconds, node_load1, node_load5, node_load15,
//   node_cpu_seconds_total{cpu,mode} (the modes the system counts),
//   node_memory_<MemTotal|MemAvailable|MemFree|Buffers|Cached|SwapTotal|SwapFree>_bytes,
//   node_filesystem_<size|avail|free>_bytes{device,fstype,mountpoint},
//   node_network_<receive|transmit>_bytes_total{device},
//   node_disk_<read_bytes|written_bytes|reads_completed|writes_completed|io_time_seconds>_total{device},
//   node_hwmon_temp_celsius{chip,sensor}, node_power_supply_capacity{power_supply}.
// Pure.
std::vector<MetricSample> node_metric_samples(const HostSnapshot& snapshot);

}  // namespace zarvo
