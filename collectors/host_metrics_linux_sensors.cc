// Temperatures from /sys/class/hwmon and the battery from /sys/class/power_supply:
// the folders listed now and then, their files kept open between rounds.
#include <algorithm>

#include "collectors/host_metrics_linux.h"

namespace zarvo {

namespace {

namespace fs = std::filesystem;

// Every sensor and battery file opened here uses this one kind, both the files kept between rounds
// and those read once at a listing.
constexpr KeptFile::Kind kValue = KeptFile::Kind::whole;

// A file of a device's folder as a listing finds it.
KeptFile attribute(const fs::path& folder, const char* name) {
  return KeptFile::open_if_exists(folder / name, kValue);
}

// A file read once at a listing: a device's name or kind.
std::optional<std::string> read_once(const fs::path& file) {
  // A listing has its own buffer and does not touch m_buffer. The text is copied into a string
  // before buffer and file go out of scope, since a view would be left dangling.
  std::vector<char> buffer;
  KeptFile kept(file, kValue);
  const std::optional<std::string_view> text = kept.read_optional_value(buffer);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// One call lists and reads at most twice. Only a file marked as gone in m_device_gone leads to the
// second pass; any other OsError goes straight to the caller.
template <typename Found, typename List, typename Read>
auto LinuxHostMetrics::with_listing(Listing<Found>& listing, List list, Read read) {
  const auto list_now = [&] {
    // The time is set only once list() has returned, so a listing that throws leaves the old one
    // in place and its age unchanged.
    listing.found = list();
    listing.listed_at = m_rescan.now();
  };
  if (due(listing.listed_at)) {
    list_now();
  }
  // The mark must be cleared for each round, or a device lost in an earlier one would force a
  // fresh listing every time.
  m_device_gone = false;
  try {
    // An answer can come back even though a file has gone, because a missing file reads as absent.
    // It is then dropped, as it may lack a device or rest on half of one.
    auto answer = read();
    if (!m_device_gone) {
      return answer;
    }
  } catch (const OsError&) {
    if (!m_device_gone) {
      throw;
    }
  }
  // This pass stands outside the try: its errors reach the caller and its mark is not looked at,
  // so devices that keep vanishing cannot make it loop.
  list_now();
  return read();
}

// The text is read through m_buffer, which the next read uses again, so callers compare or parse
// it before they read another file.
std::optional<std::string_view> LinuxHostMetrics::read_value(KeptFile& file) {
  try {
    std::optional<std::string_view> text = file.read_optional_value(m_buffer);
    // Once set, the mark stays set for the round: a later file that reads well must not hide one
    // that has gone.
    m_device_gone = m_device_gone || file.gone();
    return text;
  } catch (const OsError&) {
    // The mark is needed on failure too, since with_listing uses it to tell an unplugged device
    // from a real read error.
    m_device_gone = m_device_gone || file.gone();
    throw;
  }
}

std::vector<LinuxHostMetrics::Hwmon> LinuxHostMetrics::list_hwmon() const {
  std::vector<Hwmon> devices;
  for (const fs::path& device : numbered_entries(m_root / "sys/class/hwmon", "hwmon", "")) {
    Hwmon hwmon;
    for (const fs::path& input : numbered_entries(device, "temp", "_input")) {
      hwmon.inputs.push_back(KeptFile::open_if_exists(input, kValue));
    }
    // Devices without a temperature input, such as a plain fan controller, are left out before
    // their name is read.
    if (hwmon.inputs.empty()) {
      continue;
    }
    // Without a name file the group is called after its folder, for example hwmon3.
    hwmon.name = read_once(device / "name").value_or(device.filename().string());
    devices.push_back(std::move(hwmon));
  }
  return devices;
}

std::vector<LinuxHostMetrics::PowerSupply> LinuxHostMetrics::list_power_supplies() const {
  std::vector<PowerSupply> supplies;
  for (const fs::path& folder : list_folder(m_root / "sys/class/power_supply")) {
    const std::optional<std::string> type = read_once(folder / "type");
    PowerSupply supply;
    supply.folder = folder;
    // A supply without a type file equals neither kind and is skipped below, as is one of another
    // type, such as USB.
    if (type == "Battery") {
      supply.is_battery = true;
      supply.present = attribute(folder, "present");
      supply.status = attribute(folder, "status");
      supply.capacity = attribute(folder, "capacity");
      supply.energy_now = attribute(folder, "energy_now");
      supply.energy_full = attribute(folder, "energy_full");
      supply.power_now = attribute(folder, "power_now");
      supply.charge_now = attribute(folder, "charge_now");
      supply.charge_full = attribute(folder, "charge_full");
      supply.current_now = attribute(folder, "current_now");
    } else if (type == "Mains") {
      supply.online = attribute(folder, "online");
    } else {
      continue;
    }
    supplies.push_back(std::move(supply));
  }
  return supplies;
}

// A whole number in a sysfs file; nullopt when the file does not exist.
std::optional<double> LinuxHostMetrics::read_number(KeptFile& file) {
  const std::optional<std::string_view> text = read_value(file);
  if (!text) {
    return std::nullopt;
  }
  // Text that is no whole number is an error and not an absence, so it does not lead on to the
  // next pair of figures.
  const std::optional<int64_t> value = parse_i64(*text);
  if (!value) {
    throw OsError(file.path().string() + ": unexpected content '" + std::string(*text) + "'");
  }
  return static_cast<double>(*value);
}

// Quotient of two sysfs figures when both exist and the divisor is above 0.
std::optional<double> LinuxHostMetrics::read_ratio(KeptFile& numerator, KeptFile& divisor) {
  // The divisor comes first: when it is missing, zero or negative, the numerator is not read at
  // all.
  const std::optional<double> bottom = read_number(divisor);
  if (!bottom || *bottom <= 0) {
    return std::nullopt;
  }
  const std::optional<double> top = read_number(numerator);
  if (!top) {
    return std::nullopt;
  }
  return *top / *bottom;
}

double LinuxHostMetrics::battery_percent(PowerSupply& battery) {
  // Energy figures come first, then charge, then the driver's own capacity. With 1500000 of
  // 2000000 µAh the share is 0.75, so 75 percent.
  std::optional<double> share = read_ratio(battery.energy_now, battery.energy_full);
  if (!share) {
    share = read_ratio(battery.charge_now, battery.charge_full);
  }
  if (share) {
    // A worn battery may report more than its last full charge.
    return std::min(*share * 100, 100.0);
  }
  if (const std::optional<double> capacity = read_number(battery.capacity)) {
    return *capacity;
  }
  throw OsError(battery.folder.string() + ": no charge figures");
}

int64_t LinuxHostMetrics::seconds_left(PowerSupply& battery, std::optional<bool> plugged) {
  // An unknown plug state does not equal true, so it goes on to the estimate just as an unplugged
  // battery does.
  if (plugged == true) {
    return BatteryStatus::kOnExternalPower;
  }
  // Energy in µWh over power in µW, or charge in µAh over current in µA: hours.
  std::optional<double> hours = read_ratio(battery.energy_now, battery.power_now);
  if (!hours) {
    hours = read_ratio(battery.charge_now, battery.current_now);
  }
  if (!hours) {
    return BatteryStatus::kUnknown;
  }
  // 30000000 µWh at 10000000 µW is 3 hours, so 10800 seconds; a fraction of a second is cut off.
  return static_cast<int64_t>(*hours * 3600);
}

std::vector<SensorGroup> LinuxHostMetrics::read_temperatures() {
  std::vector<SensorGroup> groups;
  for (Hwmon& device : m_hwmon.found) {
    std::vector<double> celsius;
    for (KeptFile& input : device.inputs) {
      if (const std::optional<double> millidegrees = read_number(input)) {
        celsius.push_back(*millidegrees / 1000);
      }
    }
    if (celsius.empty()) {
      continue;
    }
    // Drivers with several devices (one per package, per drive) share one name.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const SensorGroup& known) { return known.name == device.name; });
    // Groups stand in the order in which their names first turn up; later devices of the same name
    // add their values at the end.
    if (group == groups.end()) {
      groups.push_back(SensorGroup{.name = device.name, .celsius = std::move(celsius)});
    } else {
      group->celsius.insert(group->celsius.end(), celsius.begin(), celsius.end());
    }
  }
  return groups;
}

std::optional<BatteryStatus> LinuxHostMetrics::read_battery() {
  PowerSupply* battery = nullptr;
  std::optional<bool> mains_online;
  for (PowerSupply& supply : m_supplies.found) {
    if (supply.is_battery) {
      // A battery without a present file counts as present, since an absent value differs from
      // "0". The first one that fits is used, and later ones are not read.
      if (battery == nullptr && read_value(supply.present) != "0") {
        battery = &supply;
      }
    } else if (const std::optional<std::string_view> online =
                   read_value(supply.online)) {
      // One supply online is enough for true. The value stays unset when no mains supply has an
      // online file, which hands the question to the battery's status.
      mains_online = mains_online.value_or(false) || *online == "1";
    }
  }
  if (battery == nullptr) {
    return std::nullopt;
  }
  BatteryStatus status;
  status.percent = battery_percent(*battery);
  // The mains' word outranks the battery's status: with online at 0, a battery that says
  // "Charging" still counts as unplugged.
  if (mains_online) {
    status.plugged = mains_online;
  } else {
    const std::optional<std::string_view> state = read_value(battery->status);
    if (state == "Charging" || state == "Full") {
      status.plugged = true;
    } else if (state == "Discharging") {
      status.plugged = false;
    }
  }
  // This must follow the plug state, which decides between an estimate and kOnExternalPower.
  status.secs_left = seconds_left(*battery, status.plugged);
  return status;
}

std::vector<SensorGroup> LinuxHostMetrics::temperatures() {
  MutexLock lock(m_lock);
  // The lock is held through listing and reading, since both use the kept files and the shared
  // buffer.
  return with_listing(
      m_hwmon, [&] { return list_hwmon(); }, [&]() REQUIRES(m_lock) { return read_temperatures(); });
}

std::optional<BatteryStatus> LinuxHostMetrics::battery() {
  MutexLock lock(m_lock);
  return with_listing(
      m_supplies, [&] { return list_power_supplies(); },
      [&]() REQUIRES(m_lock) { return read_battery(); });
}

}  // namespace zarvo
