// Feeds the history store as the program does at 1 Hz, on a prepared clock,
// and reports what the process wrote for it.
//
//   zarvo_bench_store_feed write DB WARM HOURS   WARM hours of host readings
//       (one a second, an inference result every 300 s), then HOURS more,
//       ending now, written in batches of 10 s as the store's own thread
//       does; prints per simulated hour of the last HOURS the bytes written
//       (write_bytes of /proc/self/io, and wchar: the bytes handed to write(),
//       which the page cache cannot hide) and the file size. A WARM of a day
//       or more measures the steady state, in which old rows age out; the
//       store is closed and opened again between the two, so that the
//       measured hours start on a checkpointed log.
//   zarvo_bench_store_feed fill DB 0 HOURS    the same rows without
//       measuring: a prepared database for the answer's figures.
//
// The times are made up, so an hour of rows takes seconds.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include "common/json.h"
#include "store/history_clock.h"
#include "store/history_store.h"

namespace {

struct Io {
  uint64_t write_bytes = 0;
  uint64_t wchar = 0;
};

Io process_io() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value) {
    if (name == "write_bytes:") {
      io.write_bytes = value;
    } else if (name == "wchar:") {
      io.wchar = value;
    }
  }
  return io;
}

// A host reading of the program's shape, its numbers moving as real ones do.
zarvo::JsonObject host_reading(int64_t second) {
  const double wave = std::sin(static_cast<double>(second) / 60.0);
  return zarvo::JsonObject{
      {"cpu_percent", zarvo::Json(std::round((40 + 30 * wave) * 10) / 10)},
      {"mem_percent", zarvo::Json(std::round((50 + 5 * wave) * 10) / 10)},
      {"mem_used_mb", zarvo::Json(std::round((8000 + 900 * wave) * 10) / 10)},
      {"disk_percent", zarvo::Json(20.0)},
      {"net_bytes_sent", zarvo::Json(int64_t{228251511} + second * 1500)},
      {"net_bytes_recv", zarvo::Json(int64_t{711377617} + second * 9000)},
      {"disk_read_ms", zarvo::Json(0.17)},
      {"disk_write_ms", zarvo::Json(std::round((0.2 + 0.1 * wave) * 100) / 100)},
  };
}

zarvo::Json inference_result(int64_t second) {
  return zarvo::Json(zarvo::JsonObject{{"anomaly", zarvo::Json(second % 3600 == 0)},
                                       {"score", zarvo::Json(0.5 + 0.4 * std::sin(second))},
                                       {"label", zarvo::Json("normal")}});
}

// The made-up clock: the store ages rows and checkpoints by its time line,
// which these clocks drive, so that it does what an hour would.
struct FeedClock : zarvo::HistoryClock {
  double now = 0;
  double wall_seconds() override { return now; }
  double elapsed_seconds() override { return now; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s write|fill DB WARM_HOURS HOURS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const double warm_hours = std::stod(argv[3]);
  const double hours = std::stod(argv[4]);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t end = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const int64_t measured_from = end - static_cast<int64_t>(hours * 3600);
  const int64_t start = measured_from - static_cast<int64_t>(warm_hours * 3600);
  auto clock = std::make_shared<FeedClock>();
  clock->now = static_cast<double>(start);
  zarvo::HistoryStoreOptions options;
  options.clock = clock;
  options.flush_interval = std::chrono::hours(24);  // batches come from flush() below
  options.queue_limit = 1000000;
  std::unique_ptr<zarvo::HistoryStore> store;
  const auto open = [&] {
    auto opened = zarvo::HistoryStore::open(argv[2], options);
    if (std::holds_alternative<std::string>(opened)) {
      return false;
    }
    store = std::move(std::get<std::unique_ptr<zarvo::HistoryStore>>(opened));
    return true;
  };
  if (!open()) {
    return 1;
  }
  Io before = process_io();
  for (int64_t second = start; second < end; ++second) {
    if (second == measured_from && second != start) {
      // Closed and opened again, so that the log is checkpointed: the
      // measured hours then pay for their own rows' checkpoints (the close
      // at the end), not for a share of the warm-up's.
      store.reset();
      if (!open()) {
        return 1;
      }
      before = process_io();
    }
    clock->now = static_cast<double>(second) + 0.25;
    store->add_reading(clock->now, host_reading(second));
    if (second % 300 == 0) {
      store->add_inference(static_cast<double>(second) + 0.5, inference_result(second));
    }
    if (second % 10 == 9) {
      store->flush();
    }
  }
  store.reset();
  if (mode == "write") {
    const Io after = process_io();
    std::ifstream file(argv[2], std::ios::binary | std::ios::ate);
    std::printf("store_write_bytes_per_hour %.0f\n",
                static_cast<double>(after.write_bytes - before.write_bytes) / hours);
    std::printf("store_wchar_per_hour %.0f\n",
                static_cast<double>(after.wchar - before.wchar) / hours);
    std::printf("store_file_bytes %lld\n", static_cast<long long>(file.tellg()));
  }
  return 0;
}
