/*
 * Checks host_activity and top_processes_brief on hand-made snapshots, without reading the real
 * machine. Each test fills in only the fields it needs in a Pair, whose two snapshots are always 2
 * s apart, so an expected rate is the counter's rise divided by two. Most results are compared as
 * JSON text, which pins the order of the members and the decimals as well as the values.
 */
#include "collectors/host_activity.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

namespace zarvo {
namespace {

// `written` sets both I/O counters: given a value, the process has read 0 bytes and written that
// many; left out, both are empty, as on a system that does not tell them.
ProcessCounters process(int64_t pid, std::string name, double cpu_seconds, uint64_t rss,
                        std::optional<uint64_t> written = std::nullopt) {
  return ProcessCounters{.pid = pid, .name = std::move(name), .user = "ann",
                         .cpu_seconds = cpu_seconds, .rss_bytes = rss,
                         .read_bytes = written ? std::optional<uint64_t>(0) : std::nullopt,
                         .write_bytes = written};
}

// Two snapshots two seconds apart.
struct Pair {
  HostSnapshot before;
  HostSnapshot after;

  Pair() {
    before.monotonic_seconds = 100;
    after.monotonic_seconds = 102;
    // Set here so that the processes member appears unless a test turns it off.
    after.processes_taken = true;
  }
  JsonObject activity(size_t top = 15) const {
    // The command is made from the pid, so the output shows which process it was asked for.
    return host_activity(before, after,
                         [](const ProcessCounters& p) { return "cmd " + std::to_string(p.pid); },
                         top);
  }
};

// The pids of one top list in their ranked order. The lookups are not checked, so the activity
// must have a processes member with that list.
std::vector<int64_t> pids(const JsonObject& activity, const char* list) {
  std::vector<int64_t> found;
  for (const Json& entry : activity.find("processes")->as_object().find(list)->as_array()) {
    found.push_back(entry.as_object().find("pid")->as_integer());
  }
  return found;
}

TEST(HostActivity, CoreBusyShareOverTheInterval) {
  Pair pair;
  pair.before.cores = {CoreTimes{.user = 10, .system = 10, .idle = 80},
                       CoreTimes{.user = 10, .idle = 90}};
  // Core 0: 1.5 s busy (1 user, 0.5 system) of 2; core 1: 0.5 s iowait, idle too.
  pair.after.cores = {CoreTimes{.user = 11, .system = 10.5, .idle = 80.5},
                      CoreTimes{.user = 10, .idle = 91.5, .iowait = 0.5}};
  // The times of both cores grow by 2 s in all. Core 0 was busy for 1.5 of them, which is 75.0;
  // core 1 only idled or waited for I/O, which is 0.0.
  EXPECT_EQ(to_json_text(*pair.activity().find("cpus")), "[75.0, 0.0]");
}

TEST(HostActivity, InterfaceRatesTotalsAndLoopback) {
  Pair pair;
  pair.before.interfaces = {{.name = "lo", .loopback = true, .rx_bytes = 1000, .tx_bytes = 1000},
                            {.name = "eth0", .rx_bytes = 500, .tx_bytes = 9000}};
  // lo rises by 2000 bytes each way, which is 1000.0 per second. eth0 receives fewer bytes than
  // before but sends 100 more, so only one of its rates is 0. wg0 is new and has totals but no
  // rates.
  pair.after.interfaces = {{.name = "lo", .loopback = true, .rx_bytes = 3000, .tx_bytes = 3000},
                           {.name = "eth0", .rx_bytes = 100, .tx_bytes = 9100},
                           {.name = "wg0", .rx_bytes = 7, .tx_bytes = 7}};
  EXPECT_EQ(to_json_text(*pair.activity().find("interfaces")),
            "[{\"name\": \"lo\", \"loopback\": true, \"rx_bytes_per_s\": 1000.0, \"tx_bytes_per_s\": 1000.0, "
            "\"rx_bytes_total\": 3000, \"tx_bytes_total\": 3000}, "
            // A counter that went back (the device was reset) gives 0, not a huge rate.
            "{\"name\": \"eth0\", \"loopback\": false, \"rx_bytes_per_s\": 0.0, \"tx_bytes_per_s\": 50.0, "
            "\"rx_bytes_total\": 100, \"tx_bytes_total\": 9100}, "
            "{\"name\": \"wg0\", \"loopback\": false, \"rx_bytes_per_s\": 0.0, \"tx_bytes_per_s\": 0.0, "
            "\"rx_bytes_total\": 7, \"tx_bytes_total\": 7}]");
}

TEST(HostActivity, FilesystemsOfDisksAndDiskRates) {
  Pair pair;
  // Free and available bytes differ so that the test shows which one the used bytes come from:
  // 1000 - 400 = 600. The tmpfs entry must not appear in the result.
  pair.after.filesystems = {
      {.mount = "/", .type = "ext4", .device = "/dev/vda", .size_bytes = 1000, .free_bytes = 400,
       .avail_bytes = 350},
      {.mount = "/run", .type = "tmpfs", .device = "tmpfs", .size_bytes = 10}};
  pair.before.disks = {{.name = "sda", .reads = 10, .writes = 10, .read_bytes = 0,
                        .written_bytes = 0, .read_ms = 5, .write_ms = 5}};
  // Reads rise by 4 and take 4 ms, writes rise by 10 and take 30 ms, so the mean below is weighted
  // by I/O and is not the average of 1 ms and 3 ms.
  pair.after.disks = {{.name = "sda", .reads = 14, .writes = 20, .read_bytes = 4096,
                       .written_bytes = 8192, .read_ms = 9, .write_ms = 35}};
  const JsonObject activity = pair.activity();
  EXPECT_EQ(to_json_text(*activity.find("filesystems")),
            "[{\"mount\": \"/\", \"type\": \"ext4\", \"device\": \"/dev/vda\", \"size_bytes\": 1000, "
            "\"used_bytes\": 600, \"avail_bytes\": 350}]");
  // 14 I/Os took 34 ms.
  EXPECT_EQ(to_json_text(*activity.find("disks")),
            "[{\"name\": \"sda\", \"reads_per_s\": 2.0, \"writes_per_s\": 5.0, "
            "\"read_bytes_per_s\": 2048.0, \"write_bytes_per_s\": 4096.0, \"ms_per_io\": 2.43}]");
}

TEST(HostActivity, TopProcessesByCpuMemoryAndIo) {
  Pair pair;
  pair.before.processes = {process(1, "init", 5, 100, 0), process(2, "spin", 10, 50, 0),
                           process(3, "writer", 1, 70, 1000), process(4, "old", 0, 10)};
  // pid 4 ended and its number went to a new process: no rate from the old one.
  pair.after.processes = {process(1, "init", 5.2, 100, 0), process(2, "spin", 11.9, 50, 0),
                          process(3, "writer", 1.5, 300, 9000), process(4, "new", 50, 20),
                          process(5, "born", 3, 200)};
  const JsonObject activity = pair.activity(3);
  EXPECT_EQ(pids(activity, "by_cpu"), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(pids(activity, "by_memory"), (std::vector<int64_t>{3, 5, 1}));
  // Only writer's counter rose, by 8000 bytes. The list holds one entry although three were asked
  // for, because processes without I/O do not fill it up.
  EXPECT_EQ(pids(activity, "by_io"), (std::vector<int64_t>{3}));
  const JsonObject& processes = activity.find("processes")->as_object();
  // All five processes are counted, although each list is cut at three.
  EXPECT_EQ(processes.find("count")->as_integer(), 5);
  // spin's I/O counters are known and did not move, so its rates are 0.0 and not null.
  EXPECT_EQ(to_json_text(processes.find("by_cpu")->as_array()[0]),
            "{\"pid\": 2, \"name\": \"spin\", \"user\": \"ann\", \"cpu_percent\": 95.0, \"rss_bytes\": 50, "
            "\"read_bytes_per_s\": 0.0, \"write_bytes_per_s\": 0.0, \"command\": \"cmd 2\"}");
  // Where the system does not tell a process's I/O, the rates are null.
  EXPECT_EQ(to_json_text(*processes.find("by_memory")->as_array()[1].as_object().find(
                "write_bytes_per_s")),
            "null");

  // The brief keeps the first two of the three entries in each list and drops the user, the I/O
  // rates and the command.
  EXPECT_EQ(to_json_text(top_processes_brief(activity, 2)),
            "{\"by_cpu\": [{\"pid\": 2, \"name\": \"spin\", \"cpu_percent\": 95.0, \"rss_bytes\": 50}, "
            "{\"pid\": 3, \"name\": \"writer\", \"cpu_percent\": 25.0, \"rss_bytes\": 300}], "
            "\"by_memory\": [{\"pid\": 3, \"name\": \"writer\", \"cpu_percent\": 25.0, \"rss_bytes\": 300}, "
            "{\"pid\": 5, \"name\": \"born\", \"cpu_percent\": 0.0, \"rss_bytes\": 200}]}");
}

TEST(HostActivity, WithoutProcessesNoProcessMember) {
  Pair pair;
  // The flag alone decides whether the member exists; an empty process list with the flag set
  // would still give one, with a count of 0.
  pair.after.processes_taken = false;
  pair.after.load = std::array<double, 3>{0.5, 1.25, 2};
  const JsonObject activity = pair.activity();
  EXPECT_EQ(activity.find("processes"), nullptr);
  EXPECT_EQ(to_json_text(*activity.find("load")), "[0.5, 1.25, 2.0]");
  // An activity without processes still gives both lists, empty, so a caller can store the brief
  // as it is.
  EXPECT_EQ(to_json_text(top_processes_brief(activity, 5)), "{\"by_cpu\": [], \"by_memory\": []}");
}

}  // namespace
}  // namespace zarvo
