/*
 * Builds one reading of the host from a metrics source. collect_host asks for the core figures
 * first, with nothing to catch an error, and then adds three optional groups, each under its own
 * guard, so that a machine without sensors, battery or disk counters still gives a reading.
 */
#include "collectors/host_collector.h"

#include <cstdint>
#include <limits>
#include <string>

#include "collectors/host_figures.h"
#include "collectors/host_metrics_source.h"

namespace zarvo {

namespace {

constexpr std::chrono::duration<double> kCpuWindow{0.1};
// Limits the keys one sensor group can add: a group with five values gives only those numbered 0
// to 2.
constexpr size_t kSensorsPerGroup = 3;

// Counters are unsigned 64-bit; beyond int64 they stay exact as big integers.
Json counter(uint64_t value) {
  // The check makes the cast below exact: 9223372036854775807 still fits, and one more goes out as
  // a big integer instead of turning negative.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Json::big_integer(std::to_string(value));
  }
  return Json(static_cast<long long>(value));
}

// Runs one optional group; only "not supported" and operating-system errors
// are absorbed, anything else is a fault that fails the whole call.
template <typename Group>
void run_guarded(Group&& group) {
  // Nothing is rolled back here. The groups ask the source before they set their first key, so a
  // query that fails leaves none of their keys behind.
  try {
    group();
  } catch (const NotSupported&) {
  } catch (const OsError&) {
  }
}

void add_temperatures(HostMetricsSource& source, Reading& reading) {
  for (const SensorGroup& group : source.temperatures()) {
    for (size_t i = 0; i < group.celsius.size() && i < kSensorsPerGroup; ++i) {
      reading.set("temp_" + group.name + "_" + std::to_string(i), group.celsius[i]);
    }
  }
}

void add_battery(HostMetricsSource& source, Reading& reading) {
  const std::optional<BatteryStatus> battery = source.battery();
  if (!battery) {
    return;
  }
  reading.set("battery_percent", battery->percent);
  // An unknown plug state is reported as 0.0, the same as unplugged.
  reading.set("battery_plugged", battery->plugged.value_or(false) ? 1.0 : 0.0);
  // A zero or negative time left is not reported as a figure; the key is left out.
  if (battery->secs_left > 0) {
    reading.set("battery_secs_left", static_cast<double>(battery->secs_left));
  }
}

void add_disk_io(HostMetricsSource& source, Reading& reading) {
  const std::optional<DiskIoCounters> io = source.disk_io();
  if (!io) {
    return;
  }
  // The mean is over the counters as they stand, not over a sampling window: 340 ms for 100 reads
  // gives 3.4. With no reads there is no mean, so the key is left out.
  if (io->reads > 0) {
    reading.set(
        "disk_read_ms",
        round_half_even(static_cast<double>(io->read_ms) / static_cast<double>(io->reads), 2));
  }
  if (io->writes > 0) {
    reading.set(
        "disk_write_ms",
        round_half_even(static_cast<double>(io->write_ms) / static_cast<double>(io->writes), 2));
  }
}

}  // namespace

Reading collect_host(HostMetricsSource& source, std::chrono::duration<double> cpu_window) {
  const double cpu = source.cpu_percent(cpu_window);
  const MemoryFigures memory = source.memory();
  const double disk = source.disk_percent("/");
  const NetCounters net = source.net_counters();

  Reading reading;
  reading.set("cpu_percent", cpu);
  reading.set("mem_percent", memory.percent);
  reading.set("mem_used_mb",
              round_half_even(static_cast<double>(memory.used_bytes) / 1024 / 1024, 1));
  reading.set("disk_percent", disk);
  reading.set("net_bytes_sent", counter(net.bytes_sent));
  reading.set("net_bytes_recv", counter(net.bytes_recv));

  // Separate guards let the later groups run after an earlier one has failed.
  run_guarded([&] { add_temperatures(source, reading); });
  run_guarded([&] { add_battery(source, reading); });
  run_guarded([&] { add_disk_io(source, reading); });
  return reading;
}

Reading collect_psutil() { return collect_host(platform_host_metrics(), kCpuWindow); }

}  // namespace zarvo
