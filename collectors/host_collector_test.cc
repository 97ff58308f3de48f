/*
 * Checks how collect_host turns the figures of a HostMetricsSource into a reading, and runs
 * collect_psutil once on the real machine. Most tests set up a FakeSource, either with its
 * defaults, which have no optional data, or through full_source, then compare the keys, their
 * order and the values that come back. The fail hooks make one chosen query throw, which separates
 * failures that drop one group from failures that end the whole call. The fake also records the
 * window and disk path it was given, so the arguments can be checked as well as the results.
 */
#include "collectors/host_collector.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collectors/host_metrics_source.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

using std::chrono::duration;

// Hands out fixed figures; a query whose `fail_*` hook is set runs it first,
// so a test can make exactly that query throw.
class FakeSource : public HostMetricsSource {
 public:
  double cpu = 12.5;
  // The expected 100.1 in mem_used_mb comes from this figure: 105000000 / 1048576 is about 100.14,
  // so the unit is 1024 * 1024 bytes and one decimal is kept.
  MemoryFigures mem{.percent = 40.0, .used_bytes = 105'000'000};
  double disk = 70.0;
  NetCounters net{.bytes_sent = 512, .bytes_recv = 2048};
  // Empty by default, like the battery and disk counters below, so a plain FakeSource yields the
  // six core keys and nothing else.
  std::vector<SensorGroup> temps;
  std::optional<BatteryStatus> bat;
  std::optional<DiskIoCounters> io;
  std::function<void()> fail_memory, fail_temperatures, fail_battery, fail_disk_io;
  // Starts at a value no test passes, so a window that never reached cpu_percent can't look like a
  // zero window.
  duration<double> window_seen{-1};
  std::string disk_path_seen;

  double cpu_percent(duration<double> window) override {
    window_seen = window;
    return cpu;
  }
  MemoryFigures memory() override { return run(fail_memory, mem); }
  double disk_percent(const std::filesystem::path& path) override {
    disk_path_seen = path.string();
    return disk;
  }
  NetCounters net_counters() override { return net; }
  std::vector<SensorGroup> temperatures() override { return run(fail_temperatures, temps); }
  std::optional<BatteryStatus> battery() override { return run(fail_battery, bat); }
  std::optional<DiskIoCounters> disk_io() override { return run(fail_disk_io, io); }

 private:
  // An empty std::function tests false, so a query without a hook goes straight to its figure. The
  // processor, disk space and network queries don't pass through here and can't be made to fail.
  template <typename T>
  static T run(const std::function<void()>& fail, const T& value) {
    if (fail) {
      fail();
    }
    return value;
  }
};

// The figures are picked to hit the edges of the formatting. "coretemp" has five sensors, so the
// cap of three shows, and the space in "acpi Tz" must survive in the key. 1 ms over 8 reads is
// 0.125, an exact tie that rounds to the even 0.12, while 30 ms over 12 writes is 2.5.
FakeSource full_source() {
  FakeSource source;
  source.temps = {{"coretemp", {40.0, 41.5, 42.0, 43.0, 44.0}}, {"acpi Tz", {30.25}}};
  source.bat = BatteryStatus{.percent = 55, .plugged = false, .secs_left = 90};
  source.io = DiskIoCounters{.reads = 8, .writes = 12, .read_ms = 1, .write_ms = 30};
  return source;
}

// Keeps the reading's own iteration order, so comparing the result with a list checks the order of
// the keys as well as their presence.
std::vector<std::string> keys_of(const Reading& reading) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : reading) {
    keys.push_back(key);
  }
  return keys;
}

TEST(CollectHost, BuildsEveryKeyInOrderWithItsKindOfNumber) {
  FakeSource source = full_source();
  const Reading reading = collect_host(source, duration<double>(0.25));

  // Integers stay integers (512, not 512.0); at most three sensors per group,
  // each group counting from 0; names unchanged.
  EXPECT_EQ(to_json_text(Json(reading)),
            R"({"cpu_percent": 12.5, "mem_percent": 40.0, "mem_used_mb": 100.1, )"
            R"("disk_percent": 70.0, "net_bytes_sent": 512, "net_bytes_recv": 2048, )"
            R"("temp_coretemp_0": 40.0, "temp_coretemp_1": 41.5, "temp_coretemp_2": 42.0, )"
            R"("temp_acpi Tz_0": 30.25, "battery_percent": 55.0, "battery_plugged": 0.0, )"
            R"("battery_secs_left": 90.0, "disk_read_ms": 0.12, "disk_write_ms": 2.5})");
  EXPECT_EQ(reading.find("net_bytes_sent")->kind(), Json::Kind::integer);
  // 0.25 has an exact binary form, so comparing with == is sound here.
  EXPECT_EQ(source.window_seen.count(), 0.25);
  EXPECT_EQ(source.disk_path_seen, "/");
}

TEST(CollectHost, CountersBeyondInt64StayExact) {
  FakeSource source;
  // This is 2^64 - 1, the largest uint64_t and about twice what int64_t can hold. A conversion to
  // a signed integer or a double on the way would change the digits compared below.
  source.net.bytes_recv = 18'446'744'073'709'551'615u;
  const Reading reading = collect_host(source, {});
  EXPECT_EQ(reading.find("net_bytes_recv")->kind(), Json::Kind::big_integer);
  EXPECT_EQ(reading.find("net_bytes_recv")->big_integer_text(), "18446744073709551615");
}

TEST(CollectHost, MissingOptionalDataLeavesOnlyTheCoreKeys) {
  FakeSource source;  // no sensors, no battery, no disk counters
  EXPECT_EQ(keys_of(collect_host(source, {})),
            (std::vector<std::string>{"cpu_percent", "mem_percent", "mem_used_mb", "disk_percent",
                                      "net_bytes_sent", "net_bytes_recv"}));
}

// A battery always gives battery_percent and battery_plugged, with an unknown plug state reported
// as 0.0. battery_secs_left appears for the positive estimates; the external power marker and zero
// seconds both leave the key out.
TEST(CollectHost, BatteryKeysFollowPlugStateAndTimeLeft) {
  struct Case {
    const char* label;
    BatteryStatus battery;
    double plugged;
    std::optional<double> secs_left;
  };
  const Case cases[] = {
      {"on mains, no estimate", {80, true, BatteryStatus::kOnExternalPower}, 1.0, std::nullopt},
      {"plug state unknown", {80, std::nullopt, 600}, 0.0, 600.0},
      {"zero seconds left", {80, false, 0}, 0.0, std::nullopt},
      {"ninety seconds left", {80, false, 90}, 0.0, 90.0},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.bat = c.battery;
    const Reading reading = collect_host(source, {});
    ASSERT_TRUE(reading.contains("battery_percent")) << c.label;
    EXPECT_EQ(*reading.find("battery_plugged"), Json(c.plugged)) << c.label;
    const Json* secs = reading.find("battery_secs_left");
    // Presence is compared first, and the value is read when both sides have one, so a missing key
    // is reported as a failure instead of dereferencing a null pointer.
    EXPECT_EQ(secs != nullptr, c.secs_left.has_value()) << c.label;
    if (secs && c.secs_left) {
      EXPECT_EQ(*secs, Json(*c.secs_left)) << c.label;
    }
  }
}

// Each latency is milliseconds divided by operations of the same kind, so a count of zero drops
// that key instead of dividing by zero. The second case is 3 / 8 = 0.375, a tie that rounds to the
// even 0.38.
TEST(CollectHost, DiskLatencyNeedsOperationsOfItsOwnKind) {
  struct Case {
    DiskIoCounters io;
    std::optional<double> read_ms;
    std::optional<double> write_ms;
  };
  const Case cases[] = {
      {{.reads = 0, .writes = 12, .read_ms = 0, .write_ms = 30}, std::nullopt, 2.5},
      {{.reads = 8, .writes = 0, .read_ms = 3, .write_ms = 0}, 0.38, std::nullopt},
      {{.reads = 0, .writes = 0, .read_ms = 0, .write_ms = 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.io = c.io;
    const Reading reading = collect_host(source, {});
    const std::string label =
        "reads " + std::to_string(c.io.reads) + ", writes " + std::to_string(c.io.writes);
    const Json* read_ms = reading.find("disk_read_ms");
    const Json* write_ms = reading.find("disk_write_ms");
    // A missing key becomes nullopt, so one comparison covers both whether the key exists and what
    // it holds.
    EXPECT_EQ(read_ms ? std::optional(read_ms->as_real()) : std::nullopt, c.read_ms) << label;
    EXPECT_EQ(write_ms ? std::optional(write_ms->as_real()) : std::nullopt, c.write_ms) << label;
  }
}

TEST(CollectHost, ToleratedFailureDropsOnlyItsOwnGroup) {
  FakeSource source = full_source();
  source.fail_battery = [] { throw OsError("cannot read BAT0/energy_now: Input/output error"); };
  std::vector<std::string> keys = keys_of(collect_host(source, {}));
  // Skipping the six core keys leaves the optional ones. The battery sits between the temperatures
  // and the disk latency, so this also shows that the groups after a failed one are still
  // collected.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 6, keys.end()),
            (std::vector<std::string>{"temp_coretemp_0", "temp_coretemp_1", "temp_coretemp_2",
                                      "temp_acpi Tz_0", "disk_read_ms", "disk_write_ms"}));

  // Assigning a fresh source also clears the battery hook set above, leaving the temperatures as
  // the one failing query.
  source = full_source();
  source.fail_temperatures = [] { throw NotSupported("no sensors on this platform"); };
  keys = keys_of(collect_host(source, {}));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 6, keys.end()),
            (std::vector<std::string>{"battery_percent", "battery_plugged", "battery_secs_left",
                                      "disk_read_ms", "disk_write_ms"}));
}

// The kind of exception and the query both matter. OsError is tolerated from an optional group but
// not from memory, a core query, and an optional group still fails the call when it throws a plain
// logic_error or runtime_error.
TEST(CollectHost, OtherFailuresFailTheWholeCall) {
  {
    FakeSource source = full_source();
    source.fail_memory = [] { throw OsError("cannot read /proc/meminfo"); };
    EXPECT_THROW(collect_host(source, {}), OsError) << "memory";
  }
  {
    FakeSource source = full_source();
    source.fail_disk_io = [] { throw std::logic_error("bug"); };
    EXPECT_THROW(collect_host(source, {}), std::logic_error) << "disk I/O";
  }
  {
    FakeSource source = full_source();
    source.fail_temperatures = [] { throw std::runtime_error("bug"); };
    EXPECT_THROW(collect_host(source, {}), std::runtime_error) << "temperatures";
  }
}

// The real figures vary from run to run, so this checks key order, ranges and kinds of number
// instead of exact values.
TEST(CollectPsutil, ThisMachineGivesTheCoreFigures) {
  const Reading reading = collect_psutil();
  const std::vector<std::string> keys = keys_of(reading);
  // Must stop the test when it fails, because the range built next reads up to begin() + 6.
  ASSERT_GE(keys.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
            (std::vector<std::string>{"cpu_percent", "mem_percent", "mem_used_mb", "disk_percent",
                                      "net_bytes_sent", "net_bytes_recv"}));
  const double cpu = reading.find("cpu_percent")->as_real();
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);
  EXPECT_GT(reading.find("mem_used_mb")->as_real(), 0.0);
  EXPECT_EQ(reading.find("net_bytes_recv")->kind(), Json::Kind::integer);
  for (const auto& [key, value] : reading) {
    EXPECT_TRUE(value.is_number()) << key;
  }
}

}  // namespace
}  // namespace zarvo
