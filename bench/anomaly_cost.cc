// What scoring costs: CPU time per member per reading and heap memory per
// member of the anomaly detector, with 8 and 100 members, readings at 1 Hz
// and at 20 Hz (the rate changes only how the usual range's minute blocks
// fill). The readings are built beforehand; only AnomalyDetector::observe is
// timed, on this thread's CPU clock, after the warm-up.
//
//   zarvo_bench_anomaly_cost
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "anomaly/anomaly_detector.h"
#include "anomaly/testing/synthetic_series.h"
#include "common/json_text.h"

namespace {

// Live heap bytes, counted by the replaced global allocation functions below.
std::atomic<long long> g_live_bytes{0};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + sizeof(std::max_align_t));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *static_cast<size_t*>(block) = size;
  g_live_bytes += static_cast<long long>(size);
  return static_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
  g_live_bytes -= static_cast<long long>(*static_cast<size_t*>(block));
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

using namespace zarvo;

constexpr size_t kPool = 997;  // distinct readings, cycled
constexpr size_t kTimed = 20000;

void measure(size_t members, double hz) {
  anomaly_testing::Noise noise(members * 1000 + static_cast<uint64_t>(hz));
  std::vector<JsonObject> pool(kPool);
  for (size_t r = 0; r < kPool; ++r) {
    for (size_t m = 0; m < members; ++m) {
      pool[r].set("ch" + std::to_string(m),
                  100 + 10 * static_cast<double>(m % 7) + noise.gaussian());
    }
  }
  const long long before = g_live_bytes.load();
  AnomalyDetector detector(anomaly_testing::kThreshold);
  double time = 0;
  size_t index = 0;
  // An hour of readings first: the usual range's blocks are all in use.
  const size_t settle = static_cast<size_t>(3600 * hz);
  for (size_t i = 0; i < settle; ++i, time += 1 / hz) {
    detector.observe(time, pool[index++ % kPool]);
  }
  const long long settled_bytes = g_live_bytes.load() - before;
  double flagged = 0;
  const double start = thread_cpu_seconds();
  for (size_t i = 0; i < kTimed; ++i, time += 1 / hz) {
    flagged += detector.observe(time, pool[index++ % kPool]).flagged ? 1 : 0;
  }
  const double seconds = thread_cpu_seconds() - start;
  const size_t state_bytes = to_json_text(detector.to_json()).size();
  std::printf(
      "%4zu members  %4.0f Hz   %6.3f us per member per reading   %6.1f us per reading"
      "   %6.0f B heap per member   %6.0f B saved state per member   (%g flagged)\n",
      members, hz, seconds * 1e6 / static_cast<double>(kTimed * members), seconds * 1e6 / kTimed,
      static_cast<double>(settled_bytes) / members, static_cast<double>(state_bytes) / members,
      flagged);
}

}  // namespace

int main() {
  std::printf("anomaly detector cost (MemberDetector is %zu bytes)\n", sizeof(MemberDetector));
  for (size_t members : {8, 100}) {
    for (double hz : {1.0, 20.0}) {
      measure(members, hz);
    }
  }
  return 0;
}
