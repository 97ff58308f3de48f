// Temperatures and fans from /sys/class/hwmon, charge from /sys/class/power_supply.
#include <algorithm>
#include <cctype>

#include "collectors/host_linux_files.h"
#include "collectors/host_snapshot_linux.h"

namespace zarvo {

namespace {

namespace fs = std::filesystem;

std::optional<int64_t> read_integer(const fs::path& file) {
  const std::optional<std::string> text = read_optional_value(file);
  return text ? parse_i64(*text) : std::nullopt;
}

// node_exporter names a chip by its device: the bus the device sits on and
// the device's own name ("platform_coretemp_0", "pci0000:00_0000:00:18_3"),
// each character other than a letter, digit or ':' made '_'; a chip without a
// device by its driver's name.
std::string node_chip_name(const fs::path& hwmon, const std::string& driver_name) {
  std::error_code error;
  const fs::path device = fs::canonical(hwmon / "device", error);
  if (error) {
    return driver_name;
  }
  const fs::path bus = fs::canonical(hwmon / "device/subsystem", error);
  std::string name = error ? device.filename().string()
                           : bus.filename().string() + "_" + device.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':') {
      c = '_';
    }
  }
  return name;
}

// "temp1_input" -> "temp1".
std::string sensor_of(const fs::path& input) {
  const std::string file = input.filename().string();
  return file.substr(0, file.size() - std::string_view("_input").size());
}

}  // namespace

void LinuxHostSnapshot::read_sensors(HostSnapshot& snapshot) const {
  for (const fs::path& hwmon : numbered_entries(m_root / "sys/class/hwmon", "hwmon", "")) {
    const std::string driver =
        read_optional_value(hwmon / "name").value_or(hwmon.filename().string());
    const std::string node_chip = node_chip_name(hwmon, driver);
    for (const fs::path& input : numbered_entries(hwmon, "temp", "_input")) {
      const std::optional<int64_t> millidegrees = read_integer(input);
      if (!millidegrees) {
        continue;  // a sensor that cannot be read right now answers with an error
      }
      const std::string sensor = sensor_of(input);
      snapshot.temperatures.push_back(Temperature{
          .chip = driver,
          .label = read_optional_value(hwmon / (sensor + "_label")).value_or(sensor),
          .node_chip = node_chip,
          .node_sensor = sensor,
          .celsius = static_cast<double>(*millidegrees) / 1000});
    }
    for (const fs::path& input : numbered_entries(hwmon, "fan", "_input")) {
      if (const std::optional<int64_t> rpm = read_integer(input)) {
        const std::string sensor = sensor_of(input);
        snapshot.fans.push_back(
            Fan{.chip = driver,
                .label = read_optional_value(hwmon / (sensor + "_label")).value_or(sensor),
                .rpm = static_cast<double>(*rpm)});
      }
    }
  }
  for (const fs::path& supply : list_folder(m_root / "sys/class/power_supply")) {
    if (const std::optional<int64_t> capacity = read_integer(supply / "capacity")) {
      snapshot.power_supplies.push_back(PowerSupply{
          .name = supply.filename().string(), .capacity_percent = static_cast<double>(*capacity)});
    }
  }
}

}  // namespace zarvo
