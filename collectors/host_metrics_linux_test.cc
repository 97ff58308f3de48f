/*
 * Checks LinuxHostMetrics against small fake /proc and /sys trees, which each fixture test writes
 * under its own temporary root; the CPU line parser is tested on plain text alone. Most tests
 * write the files first and then ask a new source for every answer, so no listing or open file
 * carries over from one call to the next. The tests about kept files and rescans hold on to one
 * source instead, and its clock moves only when the test calls pass().
 */
#include "collectors/host_metrics_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "collectors/host_cpu_times_linux.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// A throw-away root holding a fake /proc and /sys.
class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zarvo-host-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's in the string itself, so m_root can be
    // set from pattern only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Writing to an existing path empties and refills the same file, so a descriptor opened earlier
  // sees the new content. The stream is closed at the end of its statement, before any source
  // reads.
  void write(const std::string& relative, const std::string& content) {
    const fs::path file = m_root / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
  // A sysfs attribute: the value and a line feed.
  void attribute(const std::string& relative, const std::string& value) {
    write(relative, value + "\n");
  }

  // Every call makes a new source with nothing listed yet, so its first question about devices
  // lists the folders. The class cannot be copied; the object is built directly in the caller's
  // place.
  LinuxHostMetrics source() const { return LinuxHostMetrics(m_root); }
  // A source whose devices' folders are listed anew every minute of `m_now`,
  // a clock the test moves.
  LinuxHostMetrics listing_source() {
    // The clock refers to this fixture, so the source must not outlive the test.
    return LinuxHostMetrics(m_root, DeviceRescan{.period = std::chrono::seconds(60),
                                                 .now = [this] { return m_now; }});
  }
  void pass(std::chrono::seconds time) { m_now += time; }

  fs::path m_root;
  // Stands still at the clock's epoch until pass() moves it, so the tests do not depend on how
  // long they take.
  DeviceRescan::Clock::time_point m_now;
};

// Keeps the groups' order, so comparing the names checks the order as well.
std::vector<std::string> group_names(const std::vector<SensorGroup>& groups) {
  std::vector<std::string> names;
  for (const SensorGroup& group : groups) {
    names.push_back(group.name);
  }
  return names;
}

TEST(CpuTimes, ProcStatBusyLeavesOutIdleIowaitAndGuestTime) {
  // Fields: user nice system idle iowait irq softirq steal guest guest_nice.
  // Between the samples: 60 user ticks (40 of them guest, already counted in
  // user), 30 system, 80 idle, 30 iowait: 90 busy of 200.
  const CpuTimes before = parse_cpu_times(
      "cpu  100 0 100 800 0 0 0 0 0 0\n"
      "cpu0 50 0 50 400 0 0 0 0 0 0\n");
  // The total is 160 + 130 + 880 + 30 = 1200 against 1000 before, and busy is 160 + 130 = 290
  // against 200. Adding the 40 guest ticks again would make the differences 240 and 130.
  const CpuTimes after = parse_cpu_times(
      "cpu  160 0 130 880 30 0 0 0 40 0\n"
      "cpu0 80 0 65 440 15 0 0 0 20 0\n");
  EXPECT_EQ(after.total - before.total, 200u);
  EXPECT_EQ(after.busy - before.busy, 90u);
  // Text without a cpu line must throw and not pass for zero ticks.
  EXPECT_THROW(parse_cpu_times("intr 1 2 3\n"), std::runtime_error);
}

TEST_F(FakeRoot, CpuPercentReadsProcStat) {
  write("proc/stat", "cpu  160 0 130 880 30 0 0 0 40 0\nintr 5\n");
  // The file does not change, so no ticks pass. The answer must be a plain 0: dividing 0 by 0
  // would give NaN, which equals nothing.
  EXPECT_EQ(source().cpu_percent(std::chrono::duration<double>(0)), 0.0);
}

TEST_F(FakeRoot, CoreFailureNamesTheFileAndTheCause) {
  try {
    // No proc/stat has been written, so opening it fails; the message must carry both the full
    // path under the fake root and the system's reason.
    source().cpu_percent(std::chrono::duration<double>(0));
    FAIL() << "no exception";
  } catch (const std::system_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find((m_root / "proc/stat").string()), std::string::npos) << what;
    EXPECT_NE(what.find("No such file"), std::string::npos) << what;
  }
  // disk_percent does not look under the source's root, so the test gives the full path.
  EXPECT_THROW(source().disk_percent(m_root / "missing"), std::system_error);
}

TEST_F(FakeRoot, MemoryInUseLeavesOutCachesAndBuffers) {
  struct Case {
    const char* label;
    const char* meminfo;
    double percent;
    uint64_t used_kib;
  };
  // The percentage follows MemAvailable: 1000000 of 3000000 kB is 33.3. Memory in use is the total
  // less free, buffers, cached and reclaimable: 3000000 - 500000 - 100000 - 300000 - 100000 =
  // 2000000. In the second case that sum would be -100000, so only the free memory is taken off,
  // which leaves 2500000.
  const Case cases[] = {
      {"caches given back",
       "MemTotal: 3000000 kB\nMemFree: 500000 kB\nMemAvailable: 2000000 kB\n"
       "Buffers: 100000 kB\nCached: 300000 kB\nSwapCached: 7 kB\nSReclaimable: 100000 kB\n",
       33.3, 2000000},
      {"caches larger than the rest",
       "MemTotal: 3000000 kB\nMemFree: 500000 kB\nMemAvailable: 2500000 kB\n"
       "Buffers: 100000 kB\nCached: 2500000 kB\nSReclaimable: 0 kB\n",
       16.7, 2500000},
  };
  for (const Case& c : cases) {
    write("proc/meminfo", c.meminfo);
    const MemoryFigures memory = source().memory();
    // An exact comparison works because the percentage is expected rounded to one decimal.
    EXPECT_EQ(memory.percent, c.percent) << c.label;
    EXPECT_EQ(memory.used_bytes, c.used_kib * 1024) << c.label;
  }
  write("proc/meminfo", "MemTotal: 3000000 kB\nMemFree: 500000 kB\n");
  EXPECT_THROW(source().memory(), std::runtime_error) << "no MemAvailable";
}

TEST_F(FakeRoot, NetworkCountersSumEveryInterface) {
  // The eth0 line has no space between the colon and the first number, and its counts do not fit
  // in 32 bits. Bytes received are the first number after the name, bytes sent the ninth.
  write("proc/net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n"
        "    lo:    3267      29    0    0    0     0          0         0     3267      29    "
        "0    0    0     0       0          0\n"
        "  eth0:5000000000 984 0 0 0 0 0 0 6000000000 741 0 0 0 0 0 0\n"
        "wlan0: 10 1 0 0 0 0 0 0 20 1 0 0 0 0 0 0\n");
  const NetCounters counters = source().net_counters();
  // The loopback interface counts too, with its 3267 bytes each way.
  EXPECT_EQ(counters.bytes_recv, 3267u + 5'000'000'000u + 10u);
  EXPECT_EQ(counters.bytes_sent, 3267u + 6'000'000'000u + 20u);
}

TEST_F(FakeRoot, TemperatureGroupsFollowTheHwmonNumbers) {
  // Devices 2, 3 and 10 must come in the order of their numbers; sorted as text, hwmon10 would
  // come first.
  attribute("sys/class/hwmon/hwmon2/name", "acpitz");
  attribute("sys/class/hwmon/hwmon2/temp1_input", "45000");
  // Only names ending in _input are readings, so this limit of 105 degrees must not show among the
  // values.
  attribute("sys/class/hwmon/hwmon2/temp1_crit", "105000");
  // Five sensors; temp10 comes after temp4.
  attribute("sys/class/hwmon/hwmon10/name", "coretemp");
  attribute("sys/class/hwmon/hwmon10/temp10_input", "50000");
  attribute("sys/class/hwmon/hwmon10/temp1_input", "40000");
  attribute("sys/class/hwmon/hwmon10/temp2_input", "41250");
  // Below zero is a valid reading: -5000 becomes -5.0.
  attribute("sys/class/hwmon/hwmon10/temp3_input", "-5000");
  attribute("sys/class/hwmon/hwmon10/temp4_input", "43000");
  attribute("sys/class/hwmon/hwmon10/temp4_label", "Core 3");
  // Shares its name with hwmon2, so its sensors join that group.
  attribute("sys/class/hwmon/hwmon3/name", "acpitz");
  attribute("sys/class/hwmon/hwmon3/temp1_input", "47500");
  // No temperature sensor at all.
  attribute("sys/class/hwmon/hwmon4/name", "fan");
  attribute("sys/class/hwmon/hwmon4/fan1_input", "1200");

  const std::vector<SensorGroup> groups = source().temperatures();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "acpitz");
  // 45.0 comes from hwmon2 and 47.5 from hwmon3, joined in the order of the devices.
  EXPECT_EQ(groups[0].celsius, (std::vector<double>{45.0, 47.5}));
  EXPECT_EQ(groups[1].name, "coretemp");
  EXPECT_EQ(groups[1].celsius, (std::vector<double>{40.0, 41.25, -5.0, 43.0, 50.0}));
}

TEST_F(FakeRoot, TemperaturesWithoutHwmonAreEmptyAndReadErrorsAreOsErrors) {
  EXPECT_TRUE(source().temperatures().empty());

  attribute("sys/class/hwmon/hwmon0/name", "nvme");
  // A folder in the file's place can be opened but not read. The input therefore exists and fails,
  // which must give an error and not an empty answer.
  fs::create_directories(m_root / "sys/class/hwmon/hwmon0/temp1_input");  // read() fails
  EXPECT_THROW(source().temperatures(), OsError);
}

TEST_F(FakeRoot, DevicesPluggedInShowWithinTheRescanPeriodAndKeptFilesGiveNewValues) {
  attribute("sys/class/hwmon/hwmon0/name", "acpitz");
  attribute("sys/class/hwmon/hwmon0/temp1_input", "45000");
  LinuxHostMetrics metrics = listing_source();
  // This first call makes the listing at the clock's starting time; the 60 seconds count from
  // here.
  EXPECT_EQ(group_names(metrics.temperatures()), (std::vector<std::string>{"acpitz"}));

  // The same file rewritten: the kept descriptor reads the new value.
  attribute("sys/class/hwmon/hwmon0/temp1_input", "47250");
  attribute("sys/class/hwmon/hwmon1/name", "nvme");
  attribute("sys/class/hwmon/hwmon1/temp1_input", "38000");
  // One second short of the period: hwmon1 must stay unseen, while hwmon0's kept file already
  // gives 47.25.
  pass(std::chrono::seconds(59));
  const std::vector<SensorGroup> cached = metrics.temperatures();
  EXPECT_EQ(group_names(cached), (std::vector<std::string>{"acpitz"})) << "listed a minute ago";
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].celsius, (std::vector<double>{47.25}));

  // Now exactly 60 seconds have passed since the listing, which is enough to make it due.
  pass(std::chrono::seconds(1));
  EXPECT_EQ(group_names(metrics.temperatures()), (std::vector<std::string>{"acpitz", "nvme"}));

  // A deleted file can still be read through an open descriptor here, so it is the next listing
  // that drops the device, hence the full period that follows.
  fs::remove_all(m_root / "sys/class/hwmon/hwmon1");
  pass(std::chrono::seconds(60));
  EXPECT_EQ(group_names(metrics.temperatures()), (std::vector<std::string>{"acpitz"}))
      << "a folder gone by the next listing";
}

TEST_F(FakeRoot, AFileOfAListedDeviceGoneMeansAFreshListingAtOnce) {
  // hwmon0's input cannot be read, so it is opened anew at the next round;
  // meanwhile its device goes and another comes, well inside the minute
  // between listings. (On sysfs an unplugged device's open files answer
  // ENODEV, which a temporary folder cannot imitate.)
  attribute("sys/class/hwmon/hwmon0/name", "usb_probe");
  fs::create_directories(m_root / "sys/class/hwmon/hwmon0/temp1_input");
  LinuxHostMetrics metrics = listing_source();
  // The input is still there, so this is an ordinary read error and reaches the caller. The
  // listing with hwmon0 in it is kept.
  EXPECT_THROW(metrics.temperatures(), OsError);
  fs::remove_all(m_root / "sys/class/hwmon/hwmon0");
  attribute("sys/class/hwmon/hwmon1/name", "coretemp");
  attribute("sys/class/hwmon/hwmon1/temp1_input", "40000");
  // The clock has not moved, so the listing is not due. Only the missing input of hwmon0 can bring
  // on the new one that finds hwmon1.
  EXPECT_EQ(group_names(metrics.temperatures()), (std::vector<std::string>{"coretemp"}));
}

TEST_F(FakeRoot, BatteryChargePlugStateAndTimeLeft) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> attributes;  // under power_supply/
    double percent;
    std::optional<bool> plugged;
    int64_t secs_left;
  };
  // The first two cases set the battery's status against the mains, and the mains must win. Times
  // left are 30000000 / 10000000 = 3 hours, or 10800 seconds, and 1500000 / 1000000 = 1.5 hours,
  // or 5400 seconds. In the last case a current of 0 gives no estimate, and "Not charging" settles
  // nothing about the plug. No case has a present file, so each battery counts as present without
  // one.
  const Case cases[] = {
      {"energy figures, mains off",
       {{"AC/type", "Mains"},
        {"AC/online", "0"},
        {"BAT0/type", "Battery"},
        {"BAT0/status", "Charging"},
        {"BAT0/energy_now", "30000000"},
        {"BAT0/energy_full", "60000000"},
        {"BAT0/power_now", "10000000"}},
       50.0,
       false,
       10800},
      {"mains on: no estimate",
       {{"AC/type", "Mains"},
        {"AC/online", "1"},
        {"BAT0/type", "Battery"},
        {"BAT0/status", "Discharging"},
        {"BAT0/energy_now", "30000000"},
        {"BAT0/energy_full", "60000000"},
        {"BAT0/power_now", "10000000"}},
       50.0,
       true,
       BatteryStatus::kOnExternalPower},
      {"charge figures, plug state from the status",
       {{"BAT1/type", "Battery"},
        {"BAT1/status", "Discharging"},
        {"BAT1/charge_now", "1500000"},
        {"BAT1/charge_full", "2000000"},
        {"BAT1/current_now", "1000000"}},
       75.0,
       false,
       5400},
      {"capacity only, status says full",
       {{"BAT0/type", "Battery"}, {"BAT0/status", "Full"}, {"BAT0/capacity", "98"}},
       98.0,
       true,
       BatteryStatus::kOnExternalPower},
      {"no rate, plug state unknown",
       {{"BAT0/type", "Battery"},
        {"BAT0/status", "Not charging"},
        {"BAT0/charge_now", "500"},
        {"BAT0/charge_full", "1000"},
        {"BAT0/current_now", "0"}},
       50.0,
       std::nullopt,
       BatteryStatus::kUnknown},
  };
  for (const Case& c : cases) {
    // Supplies left over from the case before, such as an AC folder, would decide the plug state
    // of this one.
    fs::remove_all(m_root / "sys");
    for (const auto& [file, value] : c.attributes) {
      attribute("sys/class/power_supply/" + file, value);
    }
    const std::optional<BatteryStatus> battery = source().battery();
    ASSERT_TRUE(battery.has_value()) << c.label;
    EXPECT_EQ(battery->percent, c.percent) << c.label;
    EXPECT_EQ(battery->plugged, c.plugged) << c.label;
    EXPECT_EQ(battery->secs_left, c.secs_left) << c.label;
  }
}

TEST_F(FakeRoot, NoBatteryIsNoData) {
  EXPECT_EQ(source().battery(), std::nullopt) << "no power_supply folder";
  attribute("sys/class/power_supply/AC/type", "Mains");
  attribute("sys/class/power_supply/AC/online", "1");
  // A mains supply alone makes no battery, even though it is online.
  EXPECT_EQ(source().battery(), std::nullopt) << "mains only";
}

TEST_F(FakeRoot, DiskIoCountsWholeDisksOnly) {
  // Without the file the answer is no data at all, which differs from counters of zero.
  EXPECT_EQ(source().disk_io(), std::nullopt) << "no diskstats";

  // major minor name reads merged sectors ms_reading writes merged sectors ms_writing ...
  write("proc/diskstats",
        "   8       0 sda 100 5 800 250 40 2 320 400 0 500 650 0 0 0 0\n"
        "   8       1 sda1 60 0 480 150 30 0 240 300 0 300 450 0 0 0 0\n"
        " 259       0 nvme0n1 0 0 0 0 12 0 96 30 0 40 30 0 0 0 0\n"
        " 259       1 nvme0n1p1 0 0 0 0 12 0 96 30 0 40 30 0 0 0 0\n"
        " 104       0 cciss/c0d0 8 0 64 3 0 0 0 0 0 3 3\n");
  // The folders under sys/block tell whole disks from partitions: sda1 and nvme0n1p1 get none, so
  // their lines must not be added.
  fs::create_directories(m_root / "sys/block/sda");
  fs::create_directories(m_root / "sys/block/nvme0n1");
  // A slash cannot stand in a folder name, so sysfs writes "!" where diskstats has "cciss/c0d0";
  // the two must be matched.
  fs::create_directories(m_root / "sys/block/cciss!c0d0");

  const std::optional<DiskIoCounters> io = source().disk_io();
  ASSERT_TRUE(io.has_value());
  // Reads are 100 + 0 + 8 = 108 and their time 250 + 0 + 3 = 253 ms. Counting sda1 as well would
  // add its 60 reads a second time.
  EXPECT_EQ(io->reads, 108u);
  EXPECT_EQ(io->read_ms, 253u);
  // Writes are 40 + 12 + 0 = 52 and their time 400 + 30 + 0 = 430 ms.
  EXPECT_EQ(io->writes, 52u);
  EXPECT_EQ(io->write_ms, 430u);
}

TEST_F(FakeRoot, ADiskAddedCountsAtOnceItsLinesTellIt) {
  write("proc/diskstats", "   8       0 sda 100 5 800 250 40 2 320 400 0 500 650 0 0 0 0\n");
  fs::create_directories(m_root / "sys/block/sda");
  LinuxHostMetrics metrics = listing_source();
  // The first call lists the disks while diskstats has a single line.
  EXPECT_EQ(metrics.disk_io()->reads, 100u);

  write("proc/diskstats",
        "   8       0 sda 100 5 800 250 40 2 320 400 0 500 650 0 0 0 0\n"
        "   8      16 sdb 7 0 56 9 0 0 0 0 0 9 9 0 0 0 0\n");
  // The folder must exist before the next call, because that call lists sys/block again when it
  // sees two lines instead of one.
  fs::create_directories(m_root / "sys/block/sdb");
  // 100 + 7 reads, with the clock unmoved: the changed number of lines alone brought on the
  // listing.
  EXPECT_EQ(metrics.disk_io()->reads, 107u) << "no wait for the next listing";
}

}  // namespace
}  // namespace zarvo
