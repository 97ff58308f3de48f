#include "collectors/node_metrics.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

std::string text_of(const HostSnapshot& snapshot) {
  return metric_samples_text(node_metric_samples(snapshot));
}

TEST(NodeMetrics, EveryGroupUnderItsNameLabelsAndType) {
  HostSnapshot snapshot;
  snapshot.unix_seconds = 1700000000.25;
  snapshot.boot_time = 1699990000;
  snapshot.load = std::array<double, 3>{0.5, 0.25, 0.125};
  snapshot.system_name = SystemName{.nodename = "lab1", .sysname = "Linux", .release = "6.1.0",
                                    .machine = "x86_64"};
  snapshot.cores = {CoreTimes{.user = 1.5, .nice = 0, .system = 2, .idle = 10, .iowait = 0.25,
                              .irq = 0, .softirq = 0.01, .steal = 0}};
  snapshot.memory = MemoryCounters{.total = 8192, .available = 4096};
  snapshot.filesystems = {{.mount = "/", .type = "ext4", .device = "/dev/vda", .size_bytes = 100,
                           .free_bytes = 40, .avail_bytes = 30}};
  snapshot.interfaces = {{.name = "lo", .loopback = true, .rx_bytes = 7, .tx_bytes = 7},
                         {.name = "eth0", .rx_bytes = 1, .tx_bytes = 2}};
  snapshot.disks = {{.name = "vda", .reads = 3, .writes = 4, .read_bytes = 1024,
                     .written_bytes = 2048, .io_ms = 1500}};
  snapshot.temperatures = {{.chip = "coretemp", .label = "Package id 0",
                            .node_chip = "platform_coretemp_0", .node_sensor = "temp1",
                            .celsius = 45.5}};
  snapshot.power_supplies = {{.name = "BAT0", .capacity_percent = 80}};
  EXPECT_EQ(text_of(snapshot),
            "# HELP node_uname_info Labeled system information as provided by the uname system call.\n"
            "# TYPE node_uname_info gauge\n"
            "node_uname_info{machine=\"x86_64\",nodename=\"lab1\",release=\"6.1.0\",sysname=\"Linux\"} 1.0\n"
            "# HELP node_boot_time_seconds Node boot time, in unixtime.\n"
            "# TYPE node_boot_time_seconds gauge\n"
            "node_boot_time_seconds 1699990000.0\n"
            "# HELP node_time_seconds System time in seconds since epoch (1970).\n"
            "# TYPE node_time_seconds gauge\n"
            "node_time_seconds 1700000000.25\n"
            "# HELP node_load1 1m load average.\n# TYPE node_load1 gauge\nnode_load1 0.5\n"
            "# HELP node_load5 5m load average.\n# TYPE node_load5 gauge\nnode_load5 0.25\n"
            "# HELP node_load15 15m load average.\n# TYPE node_load15 gauge\nnode_load15 0.125\n"
            "# HELP node_cpu_seconds_total Seconds the CPUs spent in each mode.\n"
            "# TYPE node_cpu_seconds_total counter\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"user\"} 1.5\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"nice\"} 0.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"system\"} 2.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"idle\"} 10.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"iowait\"} 0.25\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"irq\"} 0.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"softirq\"} 0.01\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"steal\"} 0.0\n"
            "# HELP node_memory_MemTotal_bytes Memory information field MemTotal_bytes.\n"
            "# TYPE node_memory_MemTotal_bytes gauge\n"
            "node_memory_MemTotal_bytes 8192.0\n"
            "# HELP node_memory_MemAvailable_bytes Memory information field MemAvailable_bytes.\n"
            "# TYPE node_memory_MemAvailable_bytes gauge\n"
            "node_memory_MemAvailable_bytes 4096.0\n"
            "# HELP node_filesystem_size_bytes Filesystem size in bytes.\n"
            "# TYPE node_filesystem_size_bytes gauge\n"
            "node_filesystem_size_bytes{device=\"/dev/vda\",fstype=\"ext4\",mountpoint=\"/\"} 100.0\n"
            "# HELP node_filesystem_avail_bytes Filesystem space available to non-root users in bytes.\n"
            "# TYPE node_filesystem_avail_bytes gauge\n"
            "node_filesystem_avail_bytes{device=\"/dev/vda\",fstype=\"ext4\",mountpoint=\"/\"} 30.0\n"
            "# HELP node_filesystem_free_bytes Filesystem free space in bytes.\n"
            "# TYPE node_filesystem_free_bytes gauge\n"
            "node_filesystem_free_bytes{device=\"/dev/vda\",fstype=\"ext4\",mountpoint=\"/\"} 40.0\n"
            "# HELP node_network_receive_bytes_total Network device statistic receive_bytes.\n"
            "# TYPE node_network_receive_bytes_total counter\n"
            "node_network_receive_bytes_total{device=\"lo\"} 7.0\n"
            "node_network_receive_bytes_total{device=\"eth0\"} 1.0\n"
            "# HELP node_network_transmit_bytes_total Network device statistic transmit_bytes.\n"
            "# TYPE node_network_transmit_bytes_total counter\n"
            "node_network_transmit_bytes_total{device=\"lo\"} 7.0\n"
            "node_network_transmit_bytes_total{device=\"eth0\"} 2.0\n"
            "# HELP node_disk_read_bytes_total The total number of bytes read successfully.\n"
            "# TYPE node_disk_read_bytes_total counter\n"
            "node_disk_read_bytes_total{device=\"vda\"} 1024.0\n"
            "# HELP node_disk_written_bytes_total The total number of bytes written successfully.\n"
            "# TYPE node_disk_written_bytes_total counter\n"
            "node_disk_written_bytes_total{device=\"vda\"} 2048.0\n"
            "# HELP node_disk_reads_completed_total The total number of reads completed successfully.\n"
            "# TYPE node_disk_reads_completed_total counter\n"
            "node_disk_reads_completed_total{device=\"vda\"} 3.0\n"
            "# HELP node_disk_writes_completed_total The total number of writes completed successfully.\n"
            "# TYPE node_disk_writes_completed_total counter\n"
            "node_disk_writes_completed_total{device=\"vda\"} 4.0\n"
            "# HELP node_disk_io_time_seconds_total Total seconds spent doing I/Os.\n"
            "# TYPE node_disk_io_time_seconds_total counter\n"
            "node_disk_io_time_seconds_total{device=\"vda\"} 1.5\n"
            "# HELP node_hwmon_temp_celsius Hardware monitor for temperature (input)\n"
            "# TYPE node_hwmon_temp_celsius gauge\n"
            "node_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp1\"} 45.5\n"
            "# HELP node_power_supply_capacity capacity value of /sys/class/power_supply/<power_supply>.\n"
            "# TYPE node_power_supply_capacity gauge\n"
            "node_power_supply_capacity{power_supply=\"BAT0\"} 80.0\n");
}

TEST(NodeMetrics, OnlyTheModesAndGroupsTheSystemHas) {
  HostSnapshot snapshot;
  snapshot.cpu_modes = CpuModes::user_system_idle;
  snapshot.cores = {CoreTimes{.user = 1, .system = 2, .idle = 3}, CoreTimes{}};
  EXPECT_EQ(text_of(snapshot),
            "# HELP node_time_seconds System time in seconds since epoch (1970).\n"
            "# TYPE node_time_seconds gauge\n"
            "node_time_seconds 0.0\n"
            "# HELP node_cpu_seconds_total Seconds the CPUs spent in each mode.\n"
            "# TYPE node_cpu_seconds_total counter\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"user\"} 1.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"system\"} 2.0\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"idle\"} 3.0\n"
            "node_cpu_seconds_total{cpu=\"1\",mode=\"user\"} 0.0\n"
            "node_cpu_seconds_total{cpu=\"1\",mode=\"system\"} 0.0\n"
            "node_cpu_seconds_total{cpu=\"1\",mode=\"idle\"} 0.0\n");
}

}  // namespace
}  // namespace zarvo
