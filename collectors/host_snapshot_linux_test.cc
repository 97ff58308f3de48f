/*
 * Checks LinuxHostSnapshot in two ways: against a made-up root directory and against the running
 * system. The FakeHost tests write small /proc and /sys files under a temporary folder, hand that
 * folder to the source as its root, and compare the parsed figures with values worked out from the
 * text. The LiveHost tests pass no root and follow the longer path from real measurements through
 * host_activity or a HostSampler to the JSON result. Expected figures that depend on the tick rate
 * or page size are computed with sysconf, so the tests hold on machines where these differ.
 */
#include "collectors/host_snapshot_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "collectors/host_activity.h"
#include "collectors/host_sampler.h"
#include "collectors/process_command.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// A throw-away root holding a fake /proc and /sys.
class FakeHost : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters inside pattern itself, so m_root can be set only after the
  // call.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zarvo-snapshot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The path must be relative: with a leading slash, the / operator would drop m_root and write to
  // the real system. An existing file is truncated. The stream is a temporary, closed at the end
  // of its statement, so the content can be read as soon as write() returns.
  void write(const std::string& relative, const std::string& content) {
    const fs::path file = m_root / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  fs::path m_root;
};

TEST_F(FakeHost, CoresInSecondsOfTheTickAndBootTime) {
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // The first line sums up all processors and must not be taken for a core, hence two cores from
  // three cpu lines. The columns of cpu0 differ from each other where they are checked, so a
  // mixed-up column shows: steal is the eighth figure, 8.
  write("proc/stat",
        "cpu  300 0 300 900 0 0 0 0 0 0\n"
        "cpu0 100 2 200 400 5 6 7 8 9 9\n"
        "cpu1 200 0 100 500 0 0 0 0 0 0\n"
        "intr 5\nbtime 1700000000\n");
  LinuxHostSnapshot source(m_root);
  const std::vector<CoreTimes> cores = source.cores();
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_DOUBLE_EQ(cores[0].user, 100 / hz);
  EXPECT_DOUBLE_EQ(cores[0].nice, 2 / hz);
  EXPECT_DOUBLE_EQ(cores[0].system, 200 / hz);
  EXPECT_DOUBLE_EQ(cores[0].idle, 400 / hz);
  EXPECT_DOUBLE_EQ(cores[0].steal, 8 / hz);  // guest is inside user already: not counted
  EXPECT_DOUBLE_EQ(cores[1].user, 200 / hz);
  EXPECT_EQ(source.boot_time(), 1700000000.0);

  // Only the summary line is left, so there is no core to report, which has to be an error and not
  // an empty list. Using the same source also proves that the file is read again on each call.
  write("proc/stat", "cpu  1 2 3 4\n");
  EXPECT_THROW(source.cores(), std::runtime_error);
}

TEST_F(FakeHost, MemoryInBytesAndInterfacesWithLoopback) {
  write("proc/meminfo",
        "MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable: 8000 kB\n"
        "Buffers: 10 kB\nCached: 20 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\nShmem: 5 kB\n");
  // The two heading lines must be skipped. eth0 has no blank between the colon and its first
  // figure, and that figure is above 4294967295, so it needs both a split at the colon and a
  // 64-bit counter.
  write("proc/net/dev",
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
        "    lo:  5000 10 0 0 0 0 0 0  5000 10 0 0 0 0 0 0\n"
        "  eth0:123456789012 10 0 0 0 0 0 0 42 3 0 0 0 0 0 0\n"
        "  dummy0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
  // Loopback is bit 0x8 of the flags, not the name: 0x9 and 0x8 contain it, 0x1003 does not.
  write("sys/class/net/lo/flags", "0x9\n");
  write("sys/class/net/eth0/flags", "0x1003\n");
  write("sys/class/net/dummy0/flags", "0x8\n");  // a second loopback device
  LinuxHostSnapshot source(m_root);
  const MemoryCounters memory = source.memory();
  EXPECT_EQ(memory.total, 16000u * 1024);
  EXPECT_EQ(memory.available, 8000u * 1024);
  EXPECT_EQ(memory.swap_free, 0u);
  const std::vector<InterfaceCounters> interfaces = source.interfaces();
  ASSERT_EQ(interfaces.size(), 3u);
  EXPECT_EQ(interfaces[0].name, "lo");
  EXPECT_TRUE(interfaces[0].loopback);
  EXPECT_EQ(interfaces[1].name, "eth0");
  EXPECT_FALSE(interfaces[1].loopback);
  EXPECT_EQ(interfaces[1].rx_bytes, 123456789012u);
  EXPECT_EQ(interfaces[1].tx_bytes, 42u);
  EXPECT_TRUE(interfaces[2].loopback);
}

TEST_F(FakeHost, WholeDisksInBytesWithoutLoopOrRamDevices) {
  // Sectors count 512 bytes each: the 800 read by vda make 409600 bytes, and the 1600 written make
  // 819200.
  write("proc/diskstats",
        "   7       0 loop0 9 0 9 9 0 0 0 0 0 9 9\n"
        " 254       0 vda 100 5 800 40 200 7 1600 60 0 90 100 0 0 0 0\n"
        " 254       1 vda1 50 0 400 20 100 0 800 30 0 45 50\n"
        " 251       0 zram0 1 0 8 0 1 0 8 0 0 0 0\n");
  // Only whole disks get a folder here, so vda1 is recognised as a partition by having none. loop0
  // and zram0 do have one and must be left out for what they are.
  for (const char* disk : {"loop0", "vda", "zram0"}) {
    fs::create_directories(m_root / "sys/block" / disk);
  }
  const std::vector<DiskCounters> disks = LinuxHostSnapshot(m_root).disks();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "vda");
  EXPECT_EQ(disks[0].reads, 100u);
  EXPECT_EQ(disks[0].read_bytes, 800u * 512);
  EXPECT_EQ(disks[0].writes, 200u);
  EXPECT_EQ(disks[0].written_bytes, 1600u * 512);
  EXPECT_EQ(disks[0].read_ms, 40u);
  EXPECT_EQ(disks[0].write_ms, 60u);
  EXPECT_EQ(disks[0].io_ms, 90u);
}

TEST_F(FakeHost, RealFilesystemsOnly) {
  fs::create_directories(m_root / "with space");
  // The mount points of the two expected entries are real folders, since their sizes come from the
  // running system. The mount table writes a blank as the octal escape \040, which has to be
  // decoded before the folder can be found. The path that does not exist is dropped without an
  // error.
  write("proc/mounts",
        "/dev/vda " + m_root.string() + " ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/vdb " + m_root.string() + "/with\\040space xfs rw 0 0\n"
        "/dev/vdc /nowhere/at/all ext4 rw 0 0\n"
        "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n");
  const std::vector<FilesystemSpace> filesystems = LinuxHostSnapshot(m_root).filesystems();
  ASSERT_EQ(filesystems.size(), 2u);
  EXPECT_EQ(filesystems[0].mount, m_root.string());
  EXPECT_EQ(filesystems[0].type, "ext4");
  EXPECT_EQ(filesystems[0].device, "/dev/vda");
  EXPECT_GT(filesystems[0].size_bytes, 0u);
  // Some file systems reserve blocks for the superuser, so available space may be below free space
  // but not above it.
  EXPECT_LE(filesystems[0].avail_bytes, filesystems[0].free_bytes);
  EXPECT_LE(filesystems[0].free_bytes, filesystems[0].size_bytes);
  EXPECT_EQ(filesystems[1].mount, m_root.string() + "/with space");
}

TEST_F(FakeHost, SensorsByChipAndLabelAndPowerSupplies) {
  // temp2 is written before temp1, yet temp1 is expected first, so the result must not depend on
  // the order of creation. temp1 has no label file and falls back to its own name. Temperatures
  // are in thousandths of a degree: 45500 becomes 45.5.
  write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  write("sys/class/hwmon/hwmon0/temp2_input", "51000\n");
  write("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
  write("sys/class/hwmon/hwmon0/temp1_input", "45500\n");
  write("sys/class/hwmon/hwmon0/fan1_input", "1200\n");
  write("sys/class/hwmon/hwmon0/fan1_label", "cpu\n");
  write("sys/class/power_supply/BAT0/capacity", "81\n");
  // A supply without a capacity file is not a battery to report, so only BAT0 is expected below.
  write("sys/class/power_supply/AC/online", "1\n");
  HostSnapshot snapshot;
  LinuxHostSnapshot(m_root).read_sensors(snapshot);
  ASSERT_EQ(snapshot.temperatures.size(), 2u);
  EXPECT_EQ(snapshot.temperatures[0].chip, "coretemp");
  EXPECT_EQ(snapshot.temperatures[0].label, "temp1");
  EXPECT_EQ(snapshot.temperatures[0].node_chip, "coretemp");  // no device link
  EXPECT_EQ(snapshot.temperatures[0].node_sensor, "temp1");
  EXPECT_DOUBLE_EQ(snapshot.temperatures[0].celsius, 45.5);
  EXPECT_EQ(snapshot.temperatures[1].label, "Core 0");
  ASSERT_EQ(snapshot.fans.size(), 1u);
  EXPECT_EQ(snapshot.fans[0].label, "cpu");
  EXPECT_EQ(snapshot.fans[0].rpm, 1200);
  ASSERT_EQ(snapshot.power_supplies.size(), 1u);
  EXPECT_EQ(snapshot.power_supplies[0].name, "BAT0");
  EXPECT_EQ(snapshot.power_supplies[0].capacity_percent, 81);
}

TEST_F(FakeHost, ProcessesWithTimesMemoryIoAndArguments) {
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // A name with blanks and parentheses; utime 300, stime 100, rss 25 pages.
  write("proc/42/stat",
        "42 (my (odd) app) S 1 42 42 0 -1 4194304 10 0 0 0 300 100 0 0 20 0 1 0 500 1000 25 0\n");
  write("proc/42/io", "rchar: 1\nwchar: 2\nread_bytes: 4096\nwrite_bytes: 8192\n");
  // The length is given because the text contains NUL bytes: 4 for app, 13 for the password
  // argument and 6 for plain, each with its NUL, make 23. Without it the string would end after
  // app.
  write("proc/42/cmdline", std::string("app\0--password=x\0plain\0", 23));
  write("proc/7/stat", "7 (kthread) S 2 0 0 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 0 0\n");
  write("proc/self/stat", "not a process folder\n");
  LinuxHostSnapshot source(m_root);
  std::vector<ProcessCounters> processes = source.processes();
  // Sorting makes the indexes below certain: 0 is process 7 and 1 is process 42.
  std::sort(processes.begin(), processes.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[1].pid, 42);
  EXPECT_EQ(processes[1].name, "my (odd) app");
  // User and system time are added: 300 + 100 ticks, which is 4 seconds at 100 ticks a second.
  EXPECT_DOUBLE_EQ(processes[1].cpu_seconds, 400 / hz);
  EXPECT_EQ(processes[1].rss_bytes, 25 * page);
  EXPECT_EQ(processes[1].read_bytes, 4096u);
  EXPECT_EQ(processes[1].write_bytes, 8192u);
  // The fake files name no uid, so the expected value can come only from the owner of what the
  // test created.
  EXPECT_EQ(processes[1].uid, ::getuid());
  EXPECT_FALSE(processes[0].write_bytes.has_value());  // no io file
  EXPECT_EQ(source.command_arguments(42),
            (std::vector<std::string>{"app", "--password=x", "plain"}));
  EXPECT_TRUE(source.command_arguments(7).empty());
}

// The count includes the descriptor that the directory iterator itself holds open. It is there on
// each call, so only differences between two counts mean anything.
size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"),
                                           fs::directory_iterator()));
}

// The files of a process stay open between measurements and are closed once
// the process is gone; the figures are those of the latest read.
TEST_F(FakeHost, ProcessFilesKeptOpenUntilTheProcessEnds) {
  const std::string stat = "42 (app) S 1 42 42 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 5 0 1 0\n";
  write("proc/42/stat", stat);
  const size_t before = open_descriptors();
  {
    LinuxHostSnapshot source(m_root);
    ASSERT_EQ(source.processes().size(), 1u);
    EXPECT_EQ(open_descriptors(), before + 1);  // stat kept; there is no io
    // The same file written anew in place: the kept descriptor reads it.
    std::string busier = stat;
    // The replacement is as long as the text it replaces, so writing over the file leaves no
    // remains of the old content at its end.
    busier.replace(busier.find(" 100 "), 5, " 900 ");
    // Opening for both reading and writing does not truncate or replace the file, so the kept
    // descriptor still refers to it.
    std::fstream(m_root / "proc/42/stat", std::ios::in | std::ios::out) << busier;
    const std::vector<ProcessCounters> again = source.processes();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_DOUBLE_EQ(again[0].cpu_seconds, 900 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    fs::remove_all(m_root / "proc/42");
    EXPECT_TRUE(source.processes().empty());
    EXPECT_EQ(open_descriptors(), before);
    // A process that is still running when the source goes out of scope: the last count checks
    // that the destructor closes its file too.
    write("proc/43/stat", stat);
    ASSERT_EQ(source.processes().size(), 1u);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// The live system: a child that keeps a core busy shows its pid, name and a
// large share of a core, and its command without the secret.
// /proc/PID/comm, or "" when it cannot be read.
std::string read_comm(pid_t pid) {
  // The kernel ends the name with a newline, which is kept, so callers compare with "sh\n".
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text;
}

TEST(LiveHost, BusyChildShowsItsShareOfACore) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The argument after the script becomes the shell's $0, so it changes nothing but stands in the
  // command line. If the exec fails, _exit ends the child without running the test program's own
  // exit handlers.
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "while :; do :; done", "--password=hunter2", nullptr);
    ::_exit(127);
  }
  // The child counts from its exec on: wait for it, so that the first snapshot sees the shell.
  for (int tries = 0; tries < 200 && read_comm(child) != "sh\n"; ++tries) {
    ::usleep(10'000);
  }
  LinuxHostSnapshot source;
  // A share of a core is the growth in processor time between two snapshots, so one snapshot would
  // not be enough.
  const HostSnapshot before = source.snapshot(WithProcesses::yes);
  ::usleep(1'000'000);
  const HostSnapshot after = source.snapshot(WithProcesses::yes);
  // Every process listed, so that a machine busy with other work cannot push it out.
  const JsonObject activity = host_activity(
      before, after,
      [&](const ProcessCounters& p) { return shown_command(source.command_arguments(p.pid), 200); },
      after.processes.size());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The command was read while the child was alive, inside host_activity; by now the child may be
  // gone, as the checks use only the finished result.
  const JsonObject& processes = activity.find("processes")->as_object();
  bool found = false;
  for (const Json& entry : processes.find("by_cpu")->as_array()) {
    const JsonObject& process = entry.as_object();
    if (process.find("pid")->as_integer() == child) {
      found = true;
      EXPECT_EQ(process.find("name")->as_text(), "sh");
      // Some share of a core even on a machine busy with other work; a sleeper shows 0.
      EXPECT_GT(process.find("cpu_percent")->as_real(), 1.0);
      EXPECT_EQ(process.find("command")->as_text(), "sh -c while :; do :; done --password=***");
    }
  }
  EXPECT_TRUE(found) << to_json_text(processes);
}

// Asked again within the second: the same measurement.
TEST(LiveHost, SamplerMeasuresAtMostOnceASecond) {
  LinuxHostSnapshot source;
  HostSampler sampler(source);
  const JsonObject first = sampler.activity();
  EXPECT_EQ(sampler.activity(), first);
  ::usleep(1'100'000);
  // Only a new measurement has a new time; the wait of 1.1 seconds is just past the limit of one
  // second.
  EXPECT_NE(sampler.activity().find("time")->as_real(), first.find("time")->as_real());
}

}  // namespace
}  // namespace zarvo
