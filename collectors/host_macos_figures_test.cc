// macOS's raw numbers into the reading's figures, fed with values recorded
// from the system's calls (host_statistics, statfs, IOKit's dictionaries).
#include "collectors/host_macos_figures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zarvo {
namespace {

TEST(MacosHostFigures, NiceTicksAreBusyAndIdleIsNot) {
  // Two HOST_CPU_LOAD_INFO samples 0.1 s apart on an 8-core machine.
  const CpuTimes before =
      cpu_times_from_ticks({.user = 4'311'520, .system = 2'070'016, .idle = 61'820'338, .nice = 0});
  const CpuTimes after = cpu_times_from_ticks(
      {.user = 4'311'547, .system = 2'070'031, .idle = 61'820'416, .nice = 18});
  EXPECT_EQ(after.busy - before.busy, 27u + 15u + 18u);
  EXPECT_EQ(after.total - before.total, 27u + 15u + 18u + 78u);
  EXPECT_DOUBLE_EQ(cpu_busy_percent(before, after), 43.5);
}

TEST(MacosHostFigures, MemoryInUseLeavesOutPurgeableAndFileCache) {
  // HOST_VM_INFO64 of a 16 GiB machine with 16 KiB pages (arm64).
  constexpr uint64_t kPage = 16384;
  constexpr uint64_t kTotal = 17'179'869'184;
  const MachVmPages pages{
      .internal = 402'113, .purgeable = 3'217, .wired = 131'872, .compressor = 88'410};
  const MemoryFigures memory = memory_from_vm_pages(pages, kPage, kTotal);
  // 619'178 pages remain after the purgeable ones are taken off, out of the 1'048'576 that 16 GiB
  // holds: 59.049 percent.
  EXPECT_EQ(memory.used_bytes, (402'113u - 3'217u + 131'872u + 88'410u) * kPage);
  EXPECT_DOUBLE_EQ(memory.percent, 59.0);  // 59.049...

  // Counters sampled while pages move may claim more than there is.
  const MemoryFigures full =
      memory_from_vm_pages({.internal = 2'000'000, .wired = 200'000}, 4096, 8ull << 30);
  // 2'200'000 pages of 4096 bytes are about 9.01 billion bytes, above the 8 GiB total of
  // 8'589'934'592, so the cap applies.
  EXPECT_EQ(full.used_bytes, 8ull << 30);
  EXPECT_DOUBLE_EQ(full.percent, 100.0);
  // More purgeable than internal pages must give 0, not an unsigned difference that wrapped and
  // was then capped at the total.
  const MemoryFigures odd = memory_from_vm_pages({.internal = 10, .purgeable = 25}, 4096, 1 << 20);
  EXPECT_EQ(odd.used_bytes, 0u);
}

// Each call has one of the two sizes at zero and the other valid, so both halves of the check are
// exercised.
TEST(MacosHostFigures, MemoryWithoutTotalOrPageSizeFails) {
  EXPECT_THROW(memory_from_vm_pages({.internal = 1}, 4096, 0), std::runtime_error);
  EXPECT_THROW(memory_from_vm_pages({.internal = 1}, 0, 1 << 30), std::runtime_error);
}

TEST(MacosHostFigures, DiskShareLeavesTheReserveOut) {
  struct Case {
    FileSystemBlocks blocks;
    double percent;
  };
  // With a reserve, 700 used of 700 + 250 reachable blocks is 73.7 percent, where a share of all
  // 1000 would give 70.0. Without one, used + available equals the total: 25'218'121 of
  // 122'061'322 is 20.7.
  const Case cases[] = {
      // statfs("/") of an APFS volume: no reserve, free == available.
      {{.total = 122'061'322, .free = 96'843'201, .available = 96'843'201}, 20.7},
      // A volume with a superuser's reserve: used / (used + available).
      {{.total = 1000, .free = 300, .available = 250}, 73.7},
      {{.total = 0, .free = 0, .available = 0}, 0.0},
      // free beyond total (a volume shrinking under the call) counts as nothing used.
      {{.total = 10, .free = 12, .available = 12}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(disk_percent_from_blocks(c.blocks), c.percent)
        << c.blocks.total << " " << c.blocks.free << " " << c.blocks.available;
  }
}

// The internal battery of a laptop as IOPSGetPowerSourceDescription gives it.
PowerSourceFields laptop_battery() {
  // A valid discharging battery that the tests copy and alter, so each case differs from it only
  // in the members it names.
  return PowerSourceFields{.type = "InternalBattery",
                           .is_present = true,
                           .state = "Battery Power",
                           .current_capacity = 76,
                           .max_capacity = 100,
                           .is_charging = false,
                           .minutes_to_empty = 312};
}

TEST(MacosHostFigures, BatteryFromThePowerSourceDescription) {
  struct Case {
    std::string label;
    PowerSourceFields fields;
    double percent;
    std::optional<bool> plugged;
    int64_t secs_left;
  };
  PowerSourceFields charging = laptop_battery();
  charging.state = "AC Power";
  charging.is_charging = true;
  // The estimate is missing here too, but external power decides first, so the case expects
  // kOnExternalPower and not kUnknown.
  charging.minutes_to_empty = -1;
  PowerSourceFields estimating = laptop_battery();
  estimating.minutes_to_empty = -1;
  PowerSourceFields worn = laptop_battery();
  // 4'410 / 4'250 is 103.8 percent, which must come out as 100.
  worn.current_capacity = 4'410;  // mAh of an older system, above the last full charge
  worn.max_capacity = 4'250;
  worn.state.reset();
  worn.minutes_to_empty.reset();
  PowerSourceFields charging_on_battery = laptop_battery();
  // A state that is neither of the two known strings leaves `plugged` empty, so is_charging alone
  // must yield kOnExternalPower.
  charging_on_battery.state = "Off Line";
  charging_on_battery.is_charging = true;
  const Case cases[] = {
      {"discharging", laptop_battery(), 76.0, false, 312 * 60},
      {"on the charger", charging, 76.0, true, BatteryStatus::kOnExternalPower},
      {"still estimating", estimating, 76.0, false, BatteryStatus::kUnknown},
      {"worn, no state", worn, 100.0, std::nullopt, BatteryStatus::kUnknown},
      {"charging, unknown state", charging_on_battery, 76.0, std::nullopt,
       BatteryStatus::kOnExternalPower},
  };
  for (const Case& c : cases) {
    const std::optional<BatteryStatus> status = battery_from_power_sources({c.fields});
    // ASSERT rather than EXPECT: the lines below dereference the optional.
    ASSERT_TRUE(status.has_value()) << c.label;
    EXPECT_DOUBLE_EQ(status->percent, c.percent) << c.label;
    // Compares two optionals, so an expected nullopt matches only an unset `plugged`, not false.
    EXPECT_EQ(status->plugged, c.plugged) << c.label;
    EXPECT_EQ(status->secs_left, c.secs_left) << c.label;
  }
}

// The sources hold 10, 20 and 76 percent, so the result shows which one was picked.
TEST(MacosHostFigures, OnlyAPresentInternalBatteryCounts) {
  PowerSourceFields ups = laptop_battery();
  ups.type = "UPS";
  ups.current_capacity = 10;
  PowerSourceFields removed = laptop_battery();
  removed.is_present = false;
  removed.current_capacity = 20;
  EXPECT_FALSE(battery_from_power_sources({}).has_value());
  // The UPS fails on its type and the removed battery on is_present; neither may stand in for a
  // battery.
  EXPECT_FALSE(battery_from_power_sources({ups, removed}).has_value());

  // The usable battery comes last, so the search has to pass over both others instead of judging
  // the first entry.
  const std::optional<BatteryStatus> status =
      battery_from_power_sources({ups, removed, laptop_battery()});
  ASSERT_TRUE(status.has_value());
  EXPECT_DOUBLE_EQ(status->percent, 76.0);
}

// Covers a missing maximum, a zero one that would be divided by, and a negative charge. The
// battery exists in each case, so the call must throw and not return nullopt.
TEST(MacosHostFigures, BatteryWithoutChargeFiguresFails) {
  PowerSourceFields no_max = laptop_battery();
  no_max.max_capacity.reset();
  PowerSourceFields zero_max = laptop_battery();
  zero_max.max_capacity = 0;
  PowerSourceFields negative = laptop_battery();
  negative.current_capacity = -3;
  for (const PowerSourceFields& fields : {no_max, zero_max, negative}) {
    try {
      battery_from_power_sources({fields});
      // Reached only when the call returned; -1 stands for a missing figure in the message.
      ADD_FAILURE() << "no failure for " << fields.max_capacity.value_or(-1) << " "
                    << fields.current_capacity.value_or(-1);
    } catch (const OsError& failure) {
      // A try block instead of EXPECT_THROW, so that the message can be compared as well.
      EXPECT_STREQ(failure.what(), "the battery's power source gives no charge figures");
    }
  }
}

TEST(MacosHostFigures, BlockStorageTimesSumInNanosecondsFirst) {
  // Two drivers whose read times each hold 0.6 ms beyond a whole millisecond.
  const DiskIoCounters totals = sum_block_storage({
      {.reads = 184'220, .writes = 93'117, .read_ns = 51'000'600'000, .write_ns = 20'100'000'000},
      {.reads = 12, .writes = 0, .read_ns = 3'600'000, .write_ns = 0},
  });
  EXPECT_EQ(totals.reads, 184'232u);
  EXPECT_EQ(totals.writes, 93'117u);
  // The read times add up to 51'004'200'000 ns, hence 51'004 ms. Cutting each driver to whole
  // milliseconds first would give 51'000 + 3 = 51'003.
  EXPECT_EQ(totals.read_ms, 51'004u);
  EXPECT_EQ(totals.write_ms, 20'100u);
}

}  // namespace
}  // namespace zarvo
