#include "store/history_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "common/log.h"
#include "store/csv_text.h"
#include "store/history_file.h"
#include "store/history_writer.h"
#include "store/sqlite_database.h"

namespace zarvo {

namespace {

constexpr size_t kMostRecentResults = 1000;

// What query answers when the file cannot be read.
constexpr const char* kEmptyAnswer =
    R"({"timestamps": [], "readings": [], "inferences": [], "results": [], "step": 1})";

// Appends to a bounded queue, dropping its oldest entry when it is full;
// returns whether one was dropped.
template <typename Queue, typename Row>
bool push_bounded(Queue& queue, Row row, size_t limit) {
  queue.push_back(std::move(row));
  if (queue.size() <= std::max<size_t>(limit, 1)) {
    return false;
  }
  queue.pop_front();
  return true;
}

HistoryStoreOptions with_smallest_bound(HistoryStoreOptions options) {
  options.size_limit = std::max(options.size_limit, kSmallestSizeLimit);
  return options;
}

}  // namespace

std::variant<std::unique_ptr<HistoryStore>, std::string> HistoryStore::open(
    const std::filesystem::path& path, const HistoryStoreOptions& options) {
  try {
    std::unique_ptr<SqliteDatabase> database = open_history_file(path, options.size_limit);
    return std::unique_ptr<HistoryStore>(new HistoryStore(path, options, std::move(database)));
  } catch (const std::exception& failure) {
    const std::string cause = failure.what();
    logger().warn("History: {}; readings are not kept on disk", cause);
    return cause;
  }
}

HistoryStore::HistoryStore(const std::filesystem::path& path, const HistoryStoreOptions& options,
                           std::unique_ptr<SqliteDatabase> database)
    : m_shown_path(utf8_path(path)),
      m_options(with_smallest_bound(options)),
      m_last_queued_second(std::numeric_limits<int64_t>::min()) {
  HistoryRetention retention;
  retention.minutes_and_inferences = std::chrono::hours(24 * std::max(1, options.history_days));
  {
    MutexLock lock(m_database_lock);
    m_database = std::move(database);
    m_writer = std::make_unique<HistoryWriter>(*m_database, retention, m_options.size_limit);
    // A file left larger than the bound (a smaller bound than last time)
    // shrinks before anything is added.
    if (m_writer->used_bytes() > m_options.size_limit) {
      m_writer->keep_within(m_options.size_limit / 4 * 3);
    }
  }
  m_writer_thread = std::thread([this] { run_writer(); });
}

HistoryStore::~HistoryStore() {
  {
    MutexLock lock(m_queue_lock);
    m_stopping = true;
  }
  m_stop_requested.signal_all();
  m_writer_thread.join();
}

void HistoryStore::add_reading(double time, const JsonObject& reading) {
  if (!std::isfinite(time)) {
    return;
  }
  const int64_t second = static_cast<int64_t>(std::floor(time));
  PendingReading row{time, reading};
  MutexLock lock(m_queue_lock);
  if (!m_writing || second == m_last_queued_second) {
    return;
  }
  m_last_queued_second = second;
  if (push_bounded(m_queued.readings, std::move(row), m_options.queue_limit)) {
    ++m_dropped;
  }
}

void HistoryStore::add_inference(double time, const Json& result) {
  if (!std::isfinite(time)) {
    return;
  }
  PendingInference row{time, result};
  MutexLock lock(m_queue_lock);
  if (!m_writing) {
    return;
  }
  if (push_bounded(m_queued.inferences, std::move(row), m_options.queue_limit)) {
    ++m_dropped;
  }
}

void HistoryStore::flush() {
  MutexLock lock(m_database_lock);
  write_queued();
}

std::string HistoryStore::query(int64_t range_seconds, double now) {
  MutexLock lock(m_database_lock);
  write_queued();
  try {
    return history_answer(*m_database, range_seconds, now);
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return kEmptyAnswer;
  }
}

std::string HistoryStore::csv(int64_t range_seconds, double now) {
  MutexLock lock(m_database_lock);
  write_queued();
  try {
    return history_csv(*m_database, range_seconds, now);
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return CsvTable().text();
  }
}

std::vector<StoredInference> HistoryStore::recent_results(size_t count) {
  MutexLock lock(m_database_lock);
  write_queued();
  try {
    return last_inferences(*m_database, std::min(count, kMostRecentResults));
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return {};
  }
}

std::string HistoryStore::recent_results_json(size_t count) {
  MutexLock lock(m_database_lock);
  write_queued();
  try {
    return last_results_answer(*m_database, std::min(count, kMostRecentResults));
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return R"({"results": []})";
  }
}

void HistoryStore::tell_of_read_failure(const std::string& cause) {
  if (!m_told_of_read_failure) {
    m_told_of_read_failure = true;
    logger().warn("History: cannot read {}: {}", m_shown_path, cause);
  }
}

uint64_t HistoryStore::dropped_count() {
  MutexLock lock(m_queue_lock);
  return m_dropped;
}

bool HistoryStore::is_writing() {
  MutexLock lock(m_queue_lock);
  return m_writing;
}

void HistoryStore::run_writer() {
  for (;;) {
    bool stopping = false;
    {
      MutexLock lock(m_queue_lock);
      const auto deadline = std::chrono::steady_clock::now() + m_options.flush_interval;
      while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
        m_stop_requested.wait_until(m_queue_lock, deadline);
      }
      stopping = m_stopping;
    }
    {
      MutexLock lock(m_database_lock);
      write_queued();
    }
    if (stopping) {
      return;
    }
  }
}

void HistoryStore::write_queued() {
  PendingRows rows;
  uint64_t dropped = 0;
  {
    MutexLock lock(m_queue_lock);
    if (!m_writing) {
      return;
    }
    std::swap(rows, m_queued);
    dropped = m_dropped;
  }
  if (dropped > 0 && !m_told_of_drops) {
    m_told_of_drops = true;
    logger().warn(
        "History: the disk did not keep up with the readings; dropped {} rows not yet "
        "written (the oldest go first while it lags)",
        dropped);
  }
  try {
    m_writer->write(rows);
  } catch (const std::exception& failure) {
    switch_off(failure.what());
  }
}

void HistoryStore::switch_off(const std::string& cause) {
  {
    MutexLock lock(m_queue_lock);
    m_writing = false;
    m_queued = PendingRows();
  }
  logger().warn("History: cannot write {} ({}); readings are no longer kept on disk", m_shown_path,
                cause);
}

}  // namespace zarvo
