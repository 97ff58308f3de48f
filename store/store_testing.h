// For the store's tests: a temporary history file and short ways to open it
// and read its answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/json_text.h"
#include "common/testing/temp_dir.h"
#include "store/history_clock.h"
#include "store/history_store.h"

namespace zarvo::testing {

// 2026-12-16T20:55:25Z.
constexpr double kNow = 1797454525.0;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// Clocks that a test sets: both start at `wall`.
struct FakeClock : HistoryClock {
  explicit FakeClock(double start) : wall(start), elapsed(start) {}
  double wall_seconds() override { return wall; }
  double elapsed_seconds() override { return elapsed; }
  // Time passing: both clocks go on.
  void pass(double seconds) {
    wall += seconds;
    elapsed += seconds;
  }
  double wall;
  double elapsed;
};

// Options under which rows are written only by flush() and the destructor,
// so that a test decides when, on test clocks: `*clock` when it is set, else
// new ones standing at kNow (then put in `*clock` when given).
inline HistoryStoreOptions written_on_flush(std::shared_ptr<FakeClock>* clock = nullptr) {
  HistoryStoreOptions options;
  options.flush_interval = std::chrono::hours(1);
  options.queue_limit = 1000000;
  std::shared_ptr<FakeClock> fake =
      clock != nullptr && *clock ? *clock : std::make_shared<FakeClock>(kNow);
  options.clock = fake;
  if (clock != nullptr) {
    *clock = fake;
  }
  return options;
}

inline std::unique_ptr<HistoryStore> open_store(const std::filesystem::path& path,
                                                const HistoryStoreOptions& options) {
  auto opened = HistoryStore::open(path, options);
  if (auto* failure = std::get_if<std::string>(&opened)) {
    ADD_FAILURE() << "cannot open " << path << ": " << *failure;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<HistoryStore>>(opened));
}

inline JsonObject answer(HistoryStore& store, int64_t range_seconds, double now) {
  return parse_json(store.query(range_seconds, now)).as_object();
}

inline const JsonArray& member_list(const JsonObject& answer, const char* name) {
  static const JsonArray kNone;
  const Json* list = answer.find(name);
  return list != nullptr && list->is_array() ? list->as_array() : kNone;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir m_dir{"zarvo-store-test-"};
  std::filesystem::path m_path = m_dir.path() / "history.sqlite3";
};

}  // namespace zarvo::testing
