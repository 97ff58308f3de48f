#include "collectors/node_metrics.h"

#include <string_view>

namespace zarvo {

namespace {

struct CpuMode {
  const char* name;
  double CoreTimes::*seconds;
};
constexpr CpuMode kAllModes[] = {
    {"user", &CoreTimes::user},       {"nice", &CoreTimes::nice},
    {"system", &CoreTimes::system},   {"idle", &CoreTimes::idle},
    {"iowait", &CoreTimes::iowait},   {"irq", &CoreTimes::irq},
    {"softirq", &CoreTimes::softirq}, {"steal", &CoreTimes::steal}};

std::span<const CpuMode> counted_modes(CpuModes modes) {
  static constexpr CpuMode kUserNiceSystemIdle[] = {kAllModes[0], kAllModes[1], kAllModes[2],
                                                    kAllModes[3]};
  static constexpr CpuMode kUserSystemIdle[] = {kAllModes[0], kAllModes[2], kAllModes[3]};
  switch (modes) {
    case CpuModes::user_nice_system_idle:
      return kUserNiceSystemIdle;
    case CpuModes::user_system_idle:
      return kUserSystemIdle;
    case CpuModes::all:
      break;
  }
  return kAllModes;
}

struct MemoryFigure {
  const char* name;
  std::optional<uint64_t> MemoryCounters::*bytes;
};
constexpr MemoryFigure kMemoryFigures[] = {
    {"MemTotal", &MemoryCounters::total},     {"MemAvailable", &MemoryCounters::available},
    {"MemFree", &MemoryCounters::free},       {"Buffers", &MemoryCounters::buffers},
    {"Cached", &MemoryCounters::cached},      {"SwapTotal", &MemoryCounters::swap_total},
    {"SwapFree", &MemoryCounters::swap_free}};

class SampleList {
 public:
  void add(std::string name, MetricType type, std::string help, double value,
           MetricLabels labels = {}) {
    m_samples.push_back(MetricSample{.name = std::move(name), .type = type, .help = std::move(help),
                                     .labels = std::move(labels), .value = value, .integer_text = {}});
  }
  std::vector<MetricSample> take() { return std::move(m_samples); }

 private:
  std::vector<MetricSample> m_samples;
};

void add_cpu(const HostSnapshot& snapshot, SampleList& list) {
  const std::span<const CpuMode> modes = counted_modes(snapshot.cpu_modes);
  for (size_t cpu = 0; cpu < snapshot.cores.size(); ++cpu) {
    for (const CpuMode& mode : modes) {
      list.add("node_cpu_seconds_total", MetricType::counter,
               "Seconds the CPUs spent in each mode.", snapshot.cores[cpu].*mode.seconds,
               {{"cpu", std::to_string(cpu)}, {"mode", mode.name}});
    }
  }
}

void add_filesystems(const HostSnapshot& snapshot, SampleList& list) {
  struct Figure {
    const char* name;
    const char* help;
    uint64_t FilesystemSpace::*bytes;
  };
  static constexpr Figure kFigures[] = {
      {"node_filesystem_size_bytes", "Filesystem size in bytes.", &FilesystemSpace::size_bytes},
      {"node_filesystem_avail_bytes", "Filesystem space available to non-root users in bytes.",
       &FilesystemSpace::avail_bytes},
      {"node_filesystem_free_bytes", "Filesystem free space in bytes.",
       &FilesystemSpace::free_bytes}};
  for (const Figure& figure : kFigures) {
    for (const FilesystemSpace& space : snapshot.filesystems) {
      list.add(figure.name, MetricType::gauge, figure.help,
               static_cast<double>(space.*figure.bytes),
               {{"device", space.device}, {"fstype", space.type}, {"mountpoint", space.mount}});
    }
  }
}

void add_disks(const HostSnapshot& snapshot, SampleList& list) {
  struct Figure {
    const char* name;
    const char* help;
    uint64_t DiskCounters::*count;
    double scale;
  };
  static constexpr Figure kFigures[] = {
      {"node_disk_read_bytes_total", "The total number of bytes read successfully.",
       &DiskCounters::read_bytes, 1},
      {"node_disk_written_bytes_total", "The total number of bytes written successfully.",
       &DiskCounters::written_bytes, 1},
      {"node_disk_reads_completed_total", "The total number of reads completed successfully.",
       &DiskCounters::reads, 1},
      {"node_disk_writes_completed_total", "The total number of writes completed successfully.",
       &DiskCounters::writes, 1},
      {"node_disk_io_time_seconds_total", "Total seconds spent doing I/Os.", &DiskCounters::io_ms,
       0.001}};
  for (const Figure& figure : kFigures) {
    for (const DiskCounters& disk : snapshot.disks) {
      list.add(figure.name, MetricType::counter, figure.help,
               static_cast<double>(disk.*figure.count) * figure.scale, {{"device", disk.name}});
    }
  }
}

}  // namespace

std::vector<MetricSample> node_metric_samples(const HostSnapshot& snapshot) {
  SampleList list;
  if (const std::optional<SystemName>& name = snapshot.system_name) {
    list.add("node_uname_info", MetricType::gauge,
             "Labeled system information as provided by the uname system call.", 1,
             {{"machine", name->machine},
              {"nodename", name->nodename},
              {"release", name->release},
              {"sysname", name->sysname}});
  }
  if (snapshot.boot_time) {
    list.add("node_boot_time_seconds", MetricType::gauge, "Node boot time, in unixtime.",
             *snapshot.boot_time);
  }
  list.add("node_time_seconds", MetricType::gauge, "System time in seconds since epoch (1970).",
           snapshot.unix_seconds);
  if (snapshot.load) {
    list.add("node_load1", MetricType::gauge, "1m load average.", (*snapshot.load)[0]);
    list.add("node_load5", MetricType::gauge, "5m load average.", (*snapshot.load)[1]);
    list.add("node_load15", MetricType::gauge, "15m load average.", (*snapshot.load)[2]);
  }
  add_cpu(snapshot, list);
  for (const MemoryFigure& figure : kMemoryFigures) {
    if (const std::optional<uint64_t>& bytes = snapshot.memory.*figure.bytes) {
      list.add(std::string("node_memory_") + figure.name + "_bytes", MetricType::gauge,
               std::string("Memory information field ") + figure.name + "_bytes.",
               static_cast<double>(*bytes));
    }
  }
  add_filesystems(snapshot, list);
  for (const InterfaceCounters& interface : snapshot.interfaces) {
    list.add("node_network_receive_bytes_total", MetricType::counter,
             "Network device statistic receive_bytes.", static_cast<double>(interface.rx_bytes),
             {{"device", interface.name}});
  }
  for (const InterfaceCounters& interface : snapshot.interfaces) {
    list.add("node_network_transmit_bytes_total", MetricType::counter,
             "Network device statistic transmit_bytes.", static_cast<double>(interface.tx_bytes),
             {{"device", interface.name}});
  }
  add_disks(snapshot, list);
  for (const Temperature& temperature : snapshot.temperatures) {
    list.add("node_hwmon_temp_celsius", MetricType::gauge, "Hardware monitor for temperature (input)",
             temperature.celsius,
             {{"chip", temperature.node_chip}, {"sensor", temperature.node_sensor}});
  }
  for (const PowerSupply& supply : snapshot.power_supplies) {
    list.add("node_power_supply_capacity", MetricType::gauge,
             "capacity value of /sys/class/power_supply/<power_supply>.", supply.capacity_percent,
             {{"power_supply", supply.name}});
  }
  return list.take();
}

}  // namespace zarvo
