// Temperatures, battery and disk I/O of Windows.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/host_metrics_windows.h"
#include "common/windows_text.h"

namespace zarvo {

namespace {

// BatteryLifeTime when the system has no estimate.
constexpr DWORD kUnknownLifeTime = 0xFFFFFFFF;
constexpr BYTE kUnknownPercent = 255;
// Windows counts disk times in units of 100 ns.
constexpr uint64_t kHundredsOfNsPerMs = 10'000;

// The system's device names, each ended by a NUL, the list by another.
std::wstring device_names() {
  std::wstring names(16 * 1024, L'\0');
  for (;;) {
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length > 0) {
      names.resize(length);
      return names;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || names.size() >= 16 * 1024 * 1024) {
      throw OsError("cannot list the device names: " + windows_error_text(error));
    }
    names.resize(names.size() * 4);
  }
}

// Failures of a drive that has no counters to give: it has gone, holds no
// medium, keeps no counters (switched off) or is no disk at all.
bool has_no_counters(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_NOT_READY || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
}

// The drive's counters, or nullopt when it has none to give.
std::optional<DISK_PERFORMANCE> drive_performance(const std::wstring& drive) {
  // No access rights asked: the counters need none, and so no administrator.
  const HANDLE device =
      CreateFileW((L"\\\\.\\" + drive).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (has_no_counters(error)) {
      return std::nullopt;
    }
    throw OsError("cannot open " + std::string(drive.begin(), drive.end()) + ": " +
                  windows_error_text(error));
  }
  // Some virtual disks answer with more than the structure holds.
  struct {
    DISK_PERFORMANCE counters;
    unsigned char slack[3 * sizeof(DISK_PERFORMANCE)];
  } answer{};
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(device, IOCTL_DISK_PERFORMANCE, nullptr, 0, &answer,
                                    sizeof answer, &returned, nullptr);
  const DWORD error = done ? ERROR_SUCCESS : GetLastError();
  CloseHandle(device);
  if (done && returned >= sizeof answer.counters) {
    return answer.counters;
  }
  if (done || has_no_counters(error)) {
    return std::nullopt;
  }
  throw OsError("cannot read the counters of " + std::string(drive.begin(), drive.end()) + ": " +
                windows_error_text(error));
}

}  // namespace

std::vector<std::wstring> physical_drive_names(std::wstring_view device_names) {
  constexpr std::wstring_view kPrefix = L"PhysicalDrive";
  std::vector<std::wstring> drives;
  while (!device_names.empty()) {
    const std::wstring_view name = device_names.substr(0, device_names.find(L'\0'));
    device_names.remove_prefix(std::min(name.size() + 1, device_names.size()));
    if (name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
        std::all_of(name.begin() + kPrefix.size(), name.end(),
                    [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
      drives.emplace_back(name);
    }
  }
  return drives;
}

std::optional<BatteryStatus> battery_status(const SYSTEM_POWER_STATUS& power) {
  // An unknown status (all flags set) counts as no battery too.
  if ((power.BatteryFlag & BATTERY_FLAG_NO_BATTERY) != 0) {
    return std::nullopt;
  }
  if (power.BatteryLifePercent == kUnknownPercent) {
    throw OsError("the system does not know the battery's charge");
  }
  BatteryStatus status;
  status.percent = power.BatteryLifePercent;
  if (power.ACLineStatus == AC_LINE_ONLINE) {
    status.plugged = true;
  } else if (power.ACLineStatus == AC_LINE_OFFLINE) {
    status.plugged = false;
  }
  if (status.plugged == true || (power.BatteryFlag & BATTERY_FLAG_CHARGING) != 0) {
    status.secs_left = BatteryStatus::kOnExternalPower;
  } else if (power.BatteryLifeTime != kUnknownLifeTime) {
    status.secs_left = power.BatteryLifeTime;
  }
  return status;
}

DiskIoCounters sum_disk_performance(const std::vector<DISK_PERFORMANCE>& drives) {
  DiskIoCounters totals;
  for (const DISK_PERFORMANCE& drive : drives) {
    totals.reads += drive.ReadCount;
    totals.writes += drive.WriteCount;
    // Summed in 100 ns, so that only the total loses its fraction of a millisecond.
    totals.read_ms += static_cast<uint64_t>(drive.ReadTime.QuadPart);
    totals.write_ms += static_cast<uint64_t>(drive.WriteTime.QuadPart);
  }
  totals.read_ms /= kHundredsOfNsPerMs;
  totals.write_ms /= kHundredsOfNsPerMs;
  return totals;
}

std::vector<SensorGroup> WindowsHostMetrics::temperatures() {
  // The thermal zones of WMI need administrator rights, and where the
  // performance counters show them they often hold a fixed firmware value.
  throw NotSupported("Windows gives users no temperature sensors");
}

std::optional<BatteryStatus> WindowsHostMetrics::battery() {
  SYSTEM_POWER_STATUS power{};
  if (!GetSystemPowerStatus(&power)) {
    throw OsError("cannot read the power status: " + windows_error_text(GetLastError()));
  }
  return battery_status(power);
}

std::optional<DiskIoCounters> WindowsHostMetrics::disk_io() {
  std::vector<DISK_PERFORMANCE> drives;
  for (const std::wstring& drive : physical_drive_names(device_names())) {
    if (const std::optional<DISK_PERFORMANCE> counters = drive_performance(drive)) {
      drives.push_back(*counters);
    }
  }
  if (drives.empty()) {
    return std::nullopt;
  }
  return sum_disk_performance(drives);
}

}  // namespace zarvo
