#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "collectors/host_activity.h"
#include "collectors/host_sampler.h"
#include "collectors/host_snapshot.h"

namespace zarvo {
namespace {

// What the system shows of this test's own process and of the host.
TEST(WindowsHostSnapshot, CoresInterfacesDrivesAndThisProcess) {
  HostSnapshot snapshot = platform_host_snapshot().snapshot(WithProcesses::yes);
  EXPECT_FALSE(snapshot.cores.empty());
  EXPECT_GT(snapshot.cores[0].total(), 0.0);
  EXPECT_TRUE(std::any_of(snapshot.interfaces.begin(), snapshot.interfaces.end(),
                          [](const InterfaceCounters& i) { return i.loopback; }));
  EXPECT_FALSE(snapshot.filesystems.empty());
  EXPECT_GT(snapshot.memory.total.value_or(0), 0u);
  const auto self = std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                                 [](const ProcessCounters& p) {
                                   return p.pid == static_cast<int64_t>(::GetCurrentProcessId());
                                 });
  ASSERT_NE(self, snapshot.processes.end());
  EXPECT_EQ(self->name, "collectors_tests.exe");
  EXPECT_GT(self->rss_bytes, 0u);
  EXPECT_GT(self->cpu_seconds, 0.0);
  EXPECT_TRUE(self->write_bytes.has_value());
  // Wine answers no process's command line (NtQueryInformationProcess's
  // ProcessCommandLineInformation), so the arguments are not checked here.
}

TEST(WindowsHostSnapshot, ActivityListsProcesses) {
  HostSampler sampler(platform_host_snapshot());
  const JsonObject activity = sampler.activity();
  const JsonObject& processes = activity.find("processes")->as_object();
  EXPECT_GT(processes.find("count")->as_integer(), 1);
  EXPECT_FALSE(processes.find("by_memory")->as_array().empty());
  EXPECT_FALSE(activity.find("interfaces")->as_array().empty());
}

}  // namespace
}  // namespace zarvo
