// Temperatures from /sys/class/hwmon and the battery from /sys/class/power_supply.
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "collectors/host_linux_files.h"
#include "collectors/host_metrics_linux.h"

namespace zarvo {

namespace {

namespace fs = std::filesystem;

// A whole number in a sysfs file; nullopt when the file does not exist.
std::optional<double> read_number(const fs::path& file) {
  const std::optional<std::string> text = read_optional_value(file);
  if (!text) {
    return std::nullopt;
  }
  const std::optional<int64_t> value = parse_i64(*text);
  if (!value) {
    throw OsError(file.string() + ": unexpected content '" + *text + "'");
  }
  return static_cast<double>(*value);
}

// Quotient of two sysfs figures when both exist and the divisor is above 0.
std::optional<double> read_ratio(const fs::path& folder, const char* numerator,
                                 const char* divisor) {
  const std::optional<double> bottom = read_number(folder / divisor);
  if (!bottom || *bottom <= 0) {
    return std::nullopt;
  }
  const std::optional<double> top = read_number(folder / numerator);
  if (!top) {
    return std::nullopt;
  }
  return *top / *bottom;
}

double battery_percent(const fs::path& battery) {
  std::optional<double> share = read_ratio(battery, "energy_now", "energy_full");
  if (!share) {
    share = read_ratio(battery, "charge_now", "charge_full");
  }
  if (share) {
    // A worn battery may report more than its last full charge.
    return std::min(*share * 100, 100.0);
  }
  if (const std::optional<double> capacity = read_number(battery / "capacity")) {
    return *capacity;
  }
  throw OsError(battery.string() + ": no charge figures");
}

std::optional<bool> plugged_from_status(const fs::path& battery) {
  const std::optional<std::string> status = read_optional_value(battery / "status");
  if (status == "Charging" || status == "Full") {
    return true;
  }
  if (status == "Discharging") {
    return false;
  }
  return std::nullopt;
}

int64_t seconds_left(const fs::path& battery, std::optional<bool> plugged) {
  if (plugged == true) {
    return BatteryStatus::kOnExternalPower;
  }
  // Energy in µWh over power in µW, or charge in µAh over current in µA: hours.
  std::optional<double> hours = read_ratio(battery, "energy_now", "power_now");
  if (!hours) {
    hours = read_ratio(battery, "charge_now", "current_now");
  }
  if (!hours) {
    return BatteryStatus::kUnknown;
  }
  return static_cast<int64_t>(*hours * 3600);
}

}  // namespace

std::vector<SensorGroup> LinuxHostMetrics::temperatures() {
  std::vector<SensorGroup> groups;
  for (const fs::path& device : numbered_entries(m_root / "sys/class/hwmon", "hwmon", "")) {
    std::vector<double> celsius;
    for (const fs::path& input : numbered_entries(device, "temp", "_input")) {
      if (const std::optional<double> millidegrees = read_number(input)) {
        celsius.push_back(*millidegrees / 1000);
      }
    }
    if (celsius.empty()) {
      continue;
    }
    // Drivers with several devices (one per package, per drive) share one name.
    const std::string name =
        read_optional_value(device / "name").value_or(device.filename().string());
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const SensorGroup& known) { return known.name == name; });
    if (group == groups.end()) {
      groups.push_back(SensorGroup{.name = name, .celsius = std::move(celsius)});
    } else {
      group->celsius.insert(group->celsius.end(), celsius.begin(), celsius.end());
    }
  }
  return groups;
}

std::optional<BatteryStatus> LinuxHostMetrics::battery() {
  std::optional<fs::path> battery;
  std::optional<bool> mains_online;
  for (const fs::path& supply : list_folder(m_root / "sys/class/power_supply")) {
    const std::optional<std::string> type = read_optional_value(supply / "type");
    if (type == "Battery" && !battery && read_optional_value(supply / "present") != "0") {
      battery = supply;
    } else if (type == "Mains") {
      if (const std::optional<std::string> online = read_optional_value(supply / "online")) {
        mains_online = mains_online.value_or(false) || *online == "1";
      }
    }
  }
  if (!battery) {
    return std::nullopt;
  }
  BatteryStatus status;
  status.percent = battery_percent(*battery);
  status.plugged = mains_online ? mains_online : plugged_from_status(*battery);
  status.secs_left = seconds_left(*battery, status.plugged);
  return status;
}

}  // namespace zarvo
