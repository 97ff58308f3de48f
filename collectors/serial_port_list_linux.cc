// The serial ports of a Linux computer, from /dev and sysfs.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "collectors/serial_port_list.h"
#include "common/number_text.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDevicePrefixes[] = {"ttyUSB", "ttyACM", "ttyS"};

// The first line of a small sysfs file, or nullopt.
std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
    line.pop_back();
  }
  return line;
}

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

// What sysfs says of the tty `name`: the manufacturer and product of the USB
// device it belongs to (a few folders up from its device), else its driver.
std::string sysfs_description(const SerialPortFolders& folders, const std::string& name) {
  const fs::path device_link = folders.sys_tty / name / "device";
  std::error_code error;
  const fs::path device = fs::canonical(device_link, error);
  if (error) {
    return {};
  }
  fs::path folder = device;
  for (int up = 0; up < 3 && folder.has_relative_path(); ++up, folder = folder.parent_path()) {
    const std::optional<std::string> product = first_line(folder / "product");
    if (product) {
      const std::optional<std::string> maker = first_line(folder / "manufacturer");
      return maker ? *maker + " " + *product : *product;
    }
  }
  const fs::path driver = fs::read_symlink(device_link / "driver", error);
  return error ? std::string() : driver.filename().string();
}

// ttyS ports the kernel keeps without hardware have UART type 0.
bool has_uart(const SerialPortFolders& folders, const std::string& name) {
  const std::optional<std::string> type = first_line(folders.sys_tty / name / "type");
  const std::optional<int64_t> number = type ? parse_integer_text(*type) : std::nullopt;
  return number && *number != 0;
}

// "ttyUSB10" -> ("ttyUSB", 10), for the order of the list; nullopt for other names.
std::optional<std::pair<size_t, int64_t>> device_order(const std::string& name) {
  for (size_t kind = 0; kind < std::size(kDevicePrefixes); ++kind) {
    const std::string_view prefix = kDevicePrefixes[kind];
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      const std::optional<int64_t> number = parse_integer_text(name.substr(prefix.size()));
      if (number && *number >= 0 && std::isdigit(static_cast<unsigned char>(name[prefix.size()]))) {
        return std::pair{kind, *number};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<SerialPortEntry> list_serial_ports(const SerialPortFolders& folders) {
  std::vector<SerialPortEntry> ports;
  std::set<std::string> linked;  // devices that a by-id link names
  std::vector<fs::path> links = folder_entries(folders.by_id);
  std::ranges::sort(links);
  for (const fs::path& link : links) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
      continue;
    }
    const fs::path device =
        (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
    if (!fs::exists(device, error)) {
      continue;  // a link left behind by a device that has gone
    }
    std::string description = sysfs_description(folders, device.filename().string());
    ports.push_back({link.string(), device.string(),
                     description.empty() ? link.filename().string() : description, true});
    linked.insert(device.string());
  }

  std::vector<std::pair<std::pair<size_t, int64_t>, fs::path>> devices;
  for (const fs::path& entry : folder_entries(folders.dev)) {
    const std::string name = entry.filename().string();
    if (const auto order = device_order(name)) {
      if (!linked.contains(entry.string()) &&
          (!name.starts_with("ttyS") || has_uart(folders, name))) {
        devices.emplace_back(*order, entry);
      }
    }
  }
  std::ranges::sort(devices);
  for (const auto& [order, device] : devices) {
    ports.push_back({device.string(), device.string(),
                     sysfs_description(folders, device.filename().string()), true});
  }
  return ports;
}

std::vector<SerialPortEntry> list_serial_ports() { return list_serial_ports(SerialPortFolders{}); }

bool serial_port_exists(const std::string& name) {
  std::error_code error;
  return !name.empty() && fs::exists(fs::path(name), error);
}

}  // namespace zarvo
