// The processor cost of what the host is doing, measured on the calling thread.
//
//   zarvo_bench_host_cost [PROCESSES] [COUNT]
//       starts sleeping children until the system has about PROCESSES
//       processes (300 when absent), then prints the medians of COUNT (50):
//       one measurement of GET /api/host (a snapshot with the processes and
//       the answer built from it and the one before, with the command lines
//       of the listed processes), the share of a core that one a second
//       costs, and one measurement of the node figures of /metrics (a
//       snapshot without the processes, the samples and their text).
// Figures are printed as "name value" lines.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "collectors/host_activity.h"
#include "collectors/host_snapshot_linux.h"
#include "collectors/node_metrics.h"
#include "collectors/process_command.h"

namespace zarvo {
namespace {

int64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double median_us(std::vector<int64_t> samples_ns) {
  std::sort(samples_ns.begin(), samples_ns.end());
  const size_t n = samples_ns.size();
  return static_cast<double>(samples_ns[(n - 1) / 2] + samples_ns[n / 2]) / 2 / 1000.0;
}

int run(int processes, int count) {
  LinuxHostSnapshot source;
  std::vector<pid_t> children;
  const size_t present = source.snapshot(WithProcesses::yes).processes.size();
  for (size_t i = present; static_cast<int>(i) < processes; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    if (child > 0) {
      children.push_back(child);
    }
  }
  HostSnapshot before = source.snapshot(WithProcesses::yes);
  // As the sampler keeps them: each command read and cleaned once.
  ShownCommands commands([&](int64_t pid) { return source.command_arguments(pid); });
  std::vector<int64_t> activity_ns;
  std::vector<int64_t> scrape_ns;
  size_t listed = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t start = thread_cpu_ns();
    HostSnapshot after = source.snapshot(WithProcesses::yes);
    const JsonObject answer =
        host_activity(before, after, [&](const ProcessCounters& process) { return commands.of(process); });
    commands.keep_only(after.processes);
    activity_ns.push_back(thread_cpu_ns() - start);
    listed = after.processes.size();
    before = std::move(after);

    const int64_t scrape_start = thread_cpu_ns();
    const std::string text = metric_samples_text(node_metric_samples(source.snapshot(WithProcesses::no)));
    scrape_ns.push_back(thread_cpu_ns() - scrape_start);
    if (text.empty() || answer.empty()) {
      return 1;
    }
  }
  for (const pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  const double activity_us = median_us(activity_ns);
  std::printf("processes %zu\n", listed);
  std::printf("host_answer_cpu_us %.1f\n", activity_us);
  std::printf("host_answer_core_percent_at_1_per_s %.3f\n", activity_us / 1e6 * 100);
  std::printf("node_scrape_cpu_us %.1f\n", median_us(scrape_ns));
  return 0;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int count = argc > 2 ? std::atoi(argv[2]) : 50;
  return zarvo::run(processes, std::max(count, 1));
}
