// The processor cost of one sample, measured on the calling thread.
//
//   zarvo_bench_sample_cost host [FILE_LIST] [COUNT]
//       collect_host with no processor window, next to a plain open/read/close of the
//       files in FILE_LIST (one path a line, in the order the collector reads them;
//       the core /proc files when absent) plus statvfs("/"); medians of COUNT, interleaved
//   zarvo_bench_sample_cost host-once
//       one warm-up sample, then one sample between the lines "BEGIN" and "END" on
//       standard error, so that a tracer can list the files of one sample
//   zarvo_bench_sample_cost serial DEVICE [COUNT]
//       collect_serial on DEVICE (command "R"), median of COUNT
// Figures are printed as "name value" lines.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "collectors/host_collector.h"
#include "collectors/host_metrics_source.h"
#include "collectors/serial_collector.h"
#include "settings/agent_settings.h"

namespace zarvo {
namespace {

constexpr int kDefaultHostCount = 1000;
constexpr int kDefaultSerialCount = 200;

int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double median_us(std::vector<int64_t> samples_ns) {
  std::sort(samples_ns.begin(), samples_ns.end());
  const size_t n = samples_ns.size();
  const int64_t twice_mid = samples_ns[(n - 1) / 2] + samples_ns[n / 2];
  return static_cast<double>(twice_mid) / 2 / 1000.0;
}

// What a sample cannot do with less: read each file once into a fixed buffer.
// The sink keeps the compiler from dropping the reads.
size_t direct_read(const std::vector<std::string>& files) {
  static char buffer[16384];
  size_t total = 0;
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
      total += static_cast<size_t>(got);
    }
    ::close(fd);
  }
  struct statvfs info {};
  ::statvfs("/", &info);
  return total + info.f_bavail % 2;
}

std::vector<std::string> read_file_list(const char* path) {
  if (path == nullptr) {
    return {"/proc/stat", "/proc/stat", "/proc/meminfo", "/proc/net/dev", "/proc/diskstats"};
  }
  std::vector<std::string> files;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      files.push_back(line);
    }
  }
  return files;
}

int bench_host(const char* list_path, int count) {
  const std::vector<std::string> files = read_file_list(list_path);
  HostMetricsSource& source = platform_host_metrics();
  const std::chrono::duration<double> no_window{0.0};
  collect_host(source, no_window);  // first-touch costs are not a sample's
  direct_read(files);

  std::vector<int64_t> collector_ns;
  std::vector<int64_t> direct_ns;
  size_t keys = 0;
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    int64_t start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    keys += collect_host(source, no_window).size();
    collector_ns.push_back(clock_ns(CLOCK_THREAD_CPUTIME_ID) - start);

    start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    bytes += direct_read(files);
    direct_ns.push_back(clock_ns(CLOCK_THREAD_CPUTIME_ID) - start);
  }
  std::printf("host_samples %d\n", count);
  std::printf("host_keys_per_sample %.1f\n", static_cast<double>(keys) / count);
  std::printf("host_collect_us %.2f\n", median_us(collector_ns));
  std::printf("direct_read_files %zu\n", files.size());
  std::printf("direct_read_bytes %.0f\n", static_cast<double>(bytes) / count);
  std::printf("direct_read_us %.2f\n", median_us(direct_ns));
  return 0;
}

int host_once() {
  HostMetricsSource& source = platform_host_metrics();
  collect_host(source, std::chrono::duration<double>(0.0));
  std::fputs("BEGIN\n", stderr);
  collect_host(source, std::chrono::duration<double>(0.0));
  std::fputs("END\n", stderr);
  return 0;
}

int bench_serial(const char* device, int count) {
  const JsonObject settings{{"serial_port", Json(device)},
                            {"serial_baud", Json(9600)},
                            {"serial_timeout", Json(2.0)},
                            {"serial_read_cmd", Json("R")}};
  const AgentSettings typed = read_agent_settings(settings);
  std::vector<int64_t> thread_ns;
  std::vector<int64_t> process_ns;
  std::vector<int64_t> wall_ns;
  int failures = 0;
  std::string first_failure;
  for (int i = 0; i < count; ++i) {
    const int64_t wall = clock_ns(CLOCK_MONOTONIC);
    const int64_t process = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t thread = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    const Reading reading = collect_serial(typed);
    thread_ns.push_back(clock_ns(CLOCK_THREAD_CPUTIME_ID) - thread);
    process_ns.push_back(clock_ns(CLOCK_PROCESS_CPUTIME_ID) - process);
    wall_ns.push_back(clock_ns(CLOCK_MONOTONIC) - wall);
    const Json* error = reading.find("serial_error");
    if (error != nullptr || reading.find("ch4") == nullptr) {
      ++failures;
      if (first_failure.empty()) {
        first_failure = error != nullptr && error->is_text() ? error->as_text() : "no ch4 key";
      }
    }
  }
  std::printf("serial_samples %d\n", count);
  std::printf("serial_failures %d\n", failures);
  if (!first_failure.empty()) {
    std::printf("serial_first_failure %s\n", first_failure.c_str());
  }
  std::printf("serial_collect_us %.2f\n", median_us(thread_ns));
  std::printf("serial_process_us %.2f\n", median_us(process_ns));
  std::printf("serial_wall_us %.2f\n", median_us(wall_ns));
  return failures == count ? 1 : 0;
}

int count_argument(int argc, char** argv, int index, int fallback) {
  const int count = argc > index ? std::atoi(argv[index]) : fallback;
  return count > 0 && count <= 1'000'000 ? count : fallback;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "host") {
    const char* list = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : nullptr;
    return zarvo::bench_host(list, zarvo::count_argument(argc, argv, 3, zarvo::kDefaultHostCount));
  }
  if (mode == "host-once") {
    return zarvo::host_once();
  }
  if (mode == "serial" && argc > 2) {
    return zarvo::bench_serial(argv[2],
                               zarvo::count_argument(argc, argv, 3, zarvo::kDefaultSerialCount));
  }
  std::fprintf(stderr, "usage: %s host [FILE_LIST|-] [COUNT] | host-once | serial DEVICE [COUNT]\n",
               argv[0]);
  return 2;
}
