// What a history range costs when the readings are wide: the answer's bytes,
// the CPU time and the memory its building takes.
//
//   zarvo_bench_history_range DB HOURS MEMBERS
//       fills DB (when new) with HOURS of readings at 1 Hz, each of MEMBERS
//       numeric members (about 13 bytes of JSON each), ending now, then asks
//       the ranges 900 s, 3 h, 1 d and 30 d, each in a child process of its
//       own, and prints per range the answer's bytes, its CPU milliseconds
//       and how far the child's peak resident memory rose above what the open
//       store had taken.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <variant>

#include "common/json.h"
#include "store/history_store.h"

namespace {

std::unique_ptr<zarvo::HistoryStore> open_store(const std::string& path) {
  zarvo::HistoryStoreOptions options;
  options.flush_interval = std::chrono::hours(24);
  options.queue_limit = 1000000;
  auto opened = zarvo::HistoryStore::open(path, options);
  if (std::holds_alternative<std::string>(opened)) {
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<zarvo::HistoryStore>>(opened));
}

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DB HOURS MEMBERS\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int64_t seconds = static_cast<int64_t>(std::stod(argv[2]) * 3600);
  const int members = std::stoi(argv[3]);
  const double end = unix_now();
  if (!std::filesystem::exists(path)) {
    auto store = open_store(path);
    if (!store) {
      return 1;
    }
    for (int64_t age = seconds; age > 0; --age) {
      zarvo::JsonObject reading;
      for (int i = 0; i < members; ++i) {
        reading.set("ch" + std::to_string(i), zarvo::Json(static_cast<double>((age + i) % 10)));
      }
      store->add_reading(end - static_cast<double>(age), reading);
      if (age % 10 == 0) {
        store->flush();
      }
    }
  }
  std::printf("%-10s %12s %10s %14s\n", "range", "answer B", "CPU ms", "peak rise KiB");
  for (const int64_t range : {int64_t{900}, int64_t{3 * 3600}, int64_t{86400}, int64_t{2592000}}) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      auto store = open_store(path);
      if (!store) {
        _exit(1);
      }
      store->query(1, unix_now());  // the connection and its caches warm
      const long before = peak_kib();
      const double start = cpu_ms();
      const std::string answer = store->query(range, unix_now());
      const double spent = cpu_ms() - start;
      std::printf("%-10lld %12zu %10.1f %14ld\n", static_cast<long long>(range), answer.size(),
                  spent, peak_kib() - before);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}
