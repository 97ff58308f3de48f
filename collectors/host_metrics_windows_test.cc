// The Windows source on the machine it runs on (under Wine in the cross build),
// and its conversions of the system's records.
#include "collectors/host_metrics_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <string>

namespace zarvo {
namespace {

using std::chrono::duration;

// The figures come from the live machine, so only their bounds can be checked.
TEST(WindowsHostMetrics, CoreFiguresArePlausible) {
  WindowsHostMetrics source;
  const double cpu = source.cpu_percent(duration<double>(0.1));
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);

  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set before the call.
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const MemoryFigures memory = source.memory();
  EXPECT_GT(memory.used_bytes, 0u);
  // Installed memory is a steady bound, whereas the available amount can move between the two
  // calls.
  EXPECT_LE(memory.used_bytes, status.ullTotalPhys);
  EXPECT_GT(memory.percent, 0.0);
  EXPECT_LE(memory.percent, 100.0);

  const double disk = source.disk_percent("/");
  EXPECT_GE(disk, 0.0);
  EXPECT_LE(disk, 100.0);
}

TEST(WindowsHostMetrics, NetworkCountersOnlyGrow) {
  WindowsHostMetrics source;
  const NetCounters before = source.net_counters();
  const NetCounters after = source.net_counters();
  // Equality must pass, since there may be no traffic between two calls in a row.
  EXPECT_GE(after.bytes_sent, before.bytes_sent);
  EXPECT_GE(after.bytes_recv, before.bytes_recv);
}

TEST(WindowsHostMetrics, DiskSpaceOfAMissingDriveNamesThePath) {
  // Drive letters run out long before Z: on a test machine.
  WindowsHostMetrics source;
  try {
    source.disk_percent("Z:\\zarvo-missing");
    // Records the failure without throwing, so the handler below does not see it.
    ADD_FAILURE() << "no failure for a missing drive";
  } catch (const std::runtime_error& failure) {
    // Searching backwards from position 0 can match only at the start, so 0 means the message has
    // this prefix. The text after it comes from the system and is left open.
    EXPECT_EQ(
        std::string(failure.what()).rfind("cannot query the disk space of Z:\\zarvo-missing: ", 0),
        0u)
        << failure.what();
  }
}

TEST(WindowsHostMetrics, OptionalGroupsAreAbsentOrSane) {
  WindowsHostMetrics source;
  EXPECT_THROW(source.temperatures(), NotSupported);
  // A machine without a battery passes; the bounds apply only when there is one.
  if (const std::optional<BatteryStatus> battery = source.battery()) {
    EXPECT_GE(battery->percent, 0.0);
    EXPECT_LE(battery->percent, 100.0);
  }
  if (const std::optional<DiskIoCounters> io = source.disk_io()) {
    EXPECT_GE(io->reads + io->writes, 1u);
  }
}

// Builds a power record by hand, so that battery_status can be tested without a battery. Fields
// not passed stay zero.
SYSTEM_POWER_STATUS power(BYTE ac_line, BYTE flags, BYTE percent, DWORD life_time) {
  SYSTEM_POWER_STATUS status{};
  status.ACLineStatus = ac_line;
  status.BatteryFlag = flags;
  status.BatteryLifePercent = percent;
  status.BatteryLifeTime = life_time;
  return status;
}

TEST(WindowsBattery, StatusFollowsThePowerRecord) {
  constexpr DWORD kNoEstimate = 0xFFFFFFFF;
  struct Case {
    const char* label;
    SYSTEM_POWER_STATUS power;
    std::optional<BatteryStatus> battery;
  };
  // The first two records carry the unknown charge 255, which would throw if the battery flag were
  // not looked at first. While charging, the 7200 seconds are ignored even though the plug state
  // is unknown; with the same record not charging they are the estimate.
  const Case cases[] = {
      {"no battery", power(AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, 255, kNoEstimate),
       std::nullopt},
      {"status unknown", power(AC_LINE_UNKNOWN, BATTERY_FLAG_UNKNOWN, 255, kNoEstimate),
       std::nullopt},
      {"on mains", power(AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 97, kNoEstimate),
       BatteryStatus{97, true, BatteryStatus::kOnExternalPower}},
      {"discharging", power(AC_LINE_OFFLINE, BATTERY_FLAG_LOW, 20, 90),
       BatteryStatus{20, false, 90}},
      {"discharging, no estimate yet", power(AC_LINE_OFFLINE, 0, 55, kNoEstimate),
       BatteryStatus{55, false, BatteryStatus::kUnknown}},
      {"plug unknown, charging", power(AC_LINE_UNKNOWN, BATTERY_FLAG_CHARGING, 40, 7200),
       BatteryStatus{40, std::nullopt, BatteryStatus::kOnExternalPower}},
      {"plug unknown, discharging", power(AC_LINE_UNKNOWN, 0, 40, 7200),
       BatteryStatus{40, std::nullopt, 7200}},
  };
  for (const Case& c : cases) {
    const std::optional<BatteryStatus> battery = battery_status(c.power);
    // Once both sides agree, the check of one optional below covers the dereference of the other.
    ASSERT_EQ(battery.has_value(), c.battery.has_value()) << c.label;
    if (battery) {
      // Compared field by field, as BatteryStatus defines no equality operator.
      EXPECT_EQ(battery->percent, c.battery->percent) << c.label;
      EXPECT_EQ(battery->plugged, c.battery->plugged) << c.label;
      EXPECT_EQ(battery->secs_left, c.battery->secs_left) << c.label;
    }
  }
  // With no flag set the record counts as having a battery, so the unknown charge is reached and
  // throws.
  EXPECT_THROW(battery_status(power(AC_LINE_OFFLINE, 0, 255, 60)), OsError) << "charge unknown";
}

TEST(WindowsDiskIo, PhysicalDrivesAmongTheDeviceNames) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NULs; a view made from a plain pointer would end after "C:".
  // A bare prefix, a trailing letter and lower case are all turned down, and the matches keep the
  // order of the list.
  EXPECT_EQ(physical_drive_names(L"C:\0PhysicalDrive0\0CdRom0\0PhysicalDrive\0"
                                 L"PhysicalDrive12\0PhysicalDrive1x\0physicaldrive3\0"
                                 L"Volume{1}\0PhysicalDrive7\0\0"sv),
            (std::vector<std::wstring>{L"PhysicalDrive0", L"PhysicalDrive12", L"PhysicalDrive7"}));
  // A lone terminator is one empty name, which must be skipped and must still end the loop.
  EXPECT_TRUE(physical_drive_names(L"\0"sv).empty());
}

TEST(WindowsDiskIo, DrivesAddUpBeforeTheTimesBecomeMilliseconds) {
  std::vector<DISK_PERFORMANCE> drives(2);
  drives[0].ReadCount = 5;
  drives[0].WriteCount = 7;
  drives[0].ReadTime.QuadPart = 6'000;  // 0.6 ms
  // 250000 / 10000 gives the 25 ms expected below, as the second drive adds nothing.
  drives[0].WriteTime.QuadPart = 250'000;
  drives[1].ReadCount = 3;
  drives[1].WriteCount = 0;
  drives[1].ReadTime.QuadPart = 6'000;
  drives[1].WriteTime.QuadPart = 0;
  const DiskIoCounters totals = sum_disk_performance(drives);
  EXPECT_EQ(totals.reads, 8u);
  EXPECT_EQ(totals.writes, 7u);
  EXPECT_EQ(totals.read_ms, 1u);  // 1.2 ms: per drive it would have been 0 + 0
  EXPECT_EQ(totals.write_ms, 25u);
}

}  // namespace
}  // namespace zarvo
