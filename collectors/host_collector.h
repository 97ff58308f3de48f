// One sample of the host computer as a reading.
//
// Six core figures are always present (cpu_percent, mem_percent,
// mem_used_mb, disk_percent, net_bytes_sent, net_bytes_recv); temperatures,
// battery and disk latency follow when the platform gives them. The
// network counters are integers, every other figure except the battery
// charge is a real.
#pragma once

#include <chrono>

#include "collectors/reading.h"

namespace zarvo {

class HostMetricsSource;

// Builds a reading from `source`, measuring the processor over `cpu_window`.
// Any failure of the core queries, and any failure of an optional group
// other than NotSupported or OsError, propagates: no partial reading.
// A NotSupported or OsError only leaves that group's keys out.
Reading collect_host(HostMetricsSource& source, std::chrono::duration<double> cpu_window);

// The program's host collector: collect_host on the platform's source with a
// 0.1 s processor window. Safe to call from several threads at once; logs nothing.
Reading collect_psutil();

}  // namespace zarvo
