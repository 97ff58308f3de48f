/*
 * Moves rows from a bounded queue in memory into the history file and answers reads from that
 * file, with one lock for the connection and another for the queue. The add functions place each
 * row on the shared time line and queue it; write_queued swaps the whole queue out and hands it to
 * the writer, whether the background thread, flush or a reader called it. After a failure
 * keep_for_retry puts the rows back and sets a time before which write_queued returns at once.
 * m_database may be null after a failed reopening, so each reader has an answer for that case and
 * the next due write opens the file again.
 */
#include "store/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "common/json_text.h"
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
  // A limit of 0 counts as 1, so the row just added is never the one dropped. With a limit of 3
  // and three rows held, the push makes four and the oldest goes.
  if (queue.size() <= std::max<size_t>(limit, 1)) {
    return false;
  }
  queue.pop_front();
  return true;
}

// Puts `older` before what `queue` holds, keeping the newest `limit`;
// returns how many were dropped.
template <typename Queue>
uint64_t put_back(Queue& queue, Queue older, size_t limit) {
  // The rows queued meanwhile are newer, so they are appended to `older` and the result replaces
  // the queue. With a limit of 3, older {a, b} and queue {c, d} make {a, b, c, d}; a is dropped
  // and 1 returned.
  for (auto& row : queue) {
    older.push_back(std::move(row));
  }
  uint64_t dropped = 0;
  while (older.size() > std::max<size_t>(limit, 1)) {
    older.pop_front();
    ++dropped;
  }
  queue = std::move(older);
  return dropped;
}

// After this the clock is never null, which the time line relies on. history_days is left as
// given: take_up and history_days() each raise it to 1 themselves.
HistoryStoreOptions completed(HistoryStoreOptions options) {
  options.size_limit = std::max(options.size_limit, kSmallestSizeLimit);
  if (!options.clock) {
    options.clock = system_history_clock();
  }
  return options;
}

// Waiting does not mend these two, so write_queued reopens the file at once for them; after other
// failures it only tries again later.
bool is_damage(const SqliteError& failure) {
  return failure.code() == SQLITE_CORRUPT || failure.code() == SQLITE_NOTADB;
}

// SQLite names the write-ahead log by adding to the whole file name, hence += and not /: "h.db"
// gives "h.db-wal".
std::filesystem::path log_of(const std::filesystem::path& path) {
  std::filesystem::path log = path;
  log += "-wal";
  return log;
}

}  // namespace

std::variant<std::unique_ptr<HistoryStore>, std::string> HistoryStore::open(
    const std::filesystem::path& path, const HistoryStoreOptions& options) {
  // The constructor runs inside the try too, so a failure while taking up or shrinking the file
  // also becomes a description. It is private, which is why make_unique cannot be used.
  try {
    std::unique_ptr<SqliteDatabase> database = open_history_file(path, options.size_limit);
    return std::unique_ptr<HistoryStore>(new HistoryStore(path, options, std::move(database)));
  } catch (const std::exception& failure) {
    const std::string cause = failure.what();
    logger().warn("History: {}; readings are not kept on disk", cause);
    return cause;
  }
}

// The initializers depend on the order of declaration: the options are completed and the stored
// offset read before the time line is built from both. The lowest integer and minus infinity let
// the first row through whatever its time, and NaN equals nothing, so the first flagged spell
// always counts as new.
HistoryStore::HistoryStore(const std::filesystem::path& path, const HistoryStoreOptions& options,
                           std::unique_ptr<SqliteDatabase> database)
    : m_path(path),
      m_shown_path(utf8_path(path)),
      m_options(completed(options)),
      m_offset_written(read_fact(*database, kClockOffsetFact, 0.0)),
      m_retry_wait(m_options.flush_interval),
      m_timeline(m_options.clock, m_offset_written),
      m_last_queued_second(std::numeric_limits<int64_t>::min()),
      m_last_queued_result(-std::numeric_limits<double>::infinity()),
      m_spell_wall(std::numeric_limits<double>::quiet_NaN()) {
  {
    MutexLock lock(m_database_lock);
    take_up(std::move(database));
    // A file left larger than the bound (a smaller bound than last time)
    // shrinks before anything is added.
    if (m_writer->used_bytes() > history_file_limits(m_options.size_limit).file_bytes) {
      // Going down to three quarters of the bound, not just below it, leaves room for new rows
      // before the oldest must go again.
      m_writer->keep_within(history_file_limits(m_options.size_limit).file_bytes / 4 * 3);
      bound_history_file(*m_database, m_options.size_limit);
      m_file = file_identity(m_path);
    }
  }
  // Started last, because the thread uses the writer, the queue and the time line at once.
  m_writer_thread = std::thread([this] { run_writer(); });
}

void HistoryStore::take_up(std::unique_ptr<SqliteDatabase> database) {
  m_database = std::move(database);
  HistoryRetention retention;
  retention.minutes_and_inferences = std::chrono::hours(24 * std::max(1, m_options.history_days));
  m_writer = std::make_unique<HistoryWriter>(*m_database, retention, m_options.size_limit);
  // Read before the write below as well as after it: should set_fact throw, m_database is already
  // the new connection, and file_is_ours must not compare with the file before it.
  m_file = file_identity(m_path);
  // Until the orderly close says otherwise, the next start checks the file.
  m_writer->set_fact(kClosedFact, 0);
  m_file = file_identity(m_path);
  const double newest = newest_row_time(*m_database);
  MutexLock lock(m_queue_lock);
  if (std::isfinite(newest)) {
    m_timeline.start_at_or_after(newest);
    // With a newest row at 1000.7, readings are taken again from second 1001. The maximum matters
    // on reopening, when the queue may already be further on than the file.
    m_last_queued_second = std::max(m_last_queued_second, static_cast<int64_t>(std::floor(newest)));
    m_last_queued_result = std::max(m_last_queued_result, newest);
  }
}

HistoryStore::~HistoryStore() {
  {
    MutexLock lock(m_queue_lock);
    // Set under the lock that run_writer holds while testing it, so the signal cannot fall between
    // its test and its wait. The lock must be released before the join, since the thread needs it
    // to finish.
    m_stopping = true;
  }
  m_stop_requested.signal_all();
  m_writer_thread.join();
}

double HistoryStore::line_time(double wall_time) {
  MutexLock lock(m_queue_lock);
  m_timeline.now();
  return m_timeline.of(wall_time);
}

void HistoryStore::add_reading(double time, const JsonObject& reading) {
  // Converting a NaN or infinite value to int64_t is undefined, so such a time must not reach the
  // cast below.
  if (!std::isfinite(time)) {
    return;
  }
  MutexLock lock(m_queue_lock);
  m_timeline.now();
  const double at = m_timeline.of(time);
  const int64_t second = static_cast<int64_t>(std::floor(at));
  // Seconds are compared on the time line, not the wall clock. After 12.3, a reading at 12.9 is
  // left out and one at 13.0 queued; those left out do not count as dropped.
  if (second <= m_last_queued_second) {
    return;
  }
  m_last_queued_second = second;
  if (push_bounded(m_queued.readings, PendingReading{at, reading}, m_options.queue_limit)) {
    ++m_dropped;
  }
}

void HistoryStore::add_inference(double time, const Json& result) {
  if (!std::isfinite(time)) {
    return;
  }
  MutexLock lock(m_queue_lock);
  m_timeline.now();
  // Results come in the order they came, whatever their wall times.
  const double at = std::max(m_timeline.of(time), m_last_queued_result);
  // Equal times are allowed here, unlike for readings: after a result at 50.0, one that maps to
  // 48.0 is queued at 50.0 too.
  m_last_queued_result = at;
  if (push_bounded(m_queued.inferences, PendingInference{at, result}, m_options.queue_limit)) {
    ++m_dropped;
  }
}

void HistoryStore::add_flagged(double time, JsonObject entry) {
  if (!std::isfinite(time)) {
    return;
  }
  MutexLock lock(m_queue_lock);
  m_timeline.now();
  if (time != m_spell_wall) {
    m_spell_wall = time;
    m_spell_line = m_timeline.of(time);
  }
  // The entry's own time is overwritten so that its JSON agrees with the time of its row.
  entry.set("time", m_spell_line);
  std::deque<PendingFlagged>& queued = m_queued.flagged;
  // Only the back of the queue can hold the same spell. If the writer has already taken it, the
  // grown entry is queued as a new row with the same time.
  if (!queued.empty() && queued.back().time == m_spell_line) {
    queued.back().entry = std::move(entry);
  } else if (push_bounded(queued, PendingFlagged{m_spell_line, std::move(entry)},
                          m_options.queue_limit)) {
    ++m_dropped;
  }
}

void HistoryStore::flush() {
  MutexLock lock(m_database_lock);
  // During the wait after a failed write this returns without writing, and the caller gets no
  // error; saving() tells.
  write_queued();
}

std::string HistoryStore::query(int64_t range_seconds, double now) {
  const double at = line_time(now);
  MutexLock lock(m_database_lock);
  // A failed or postponed write does not stop the read: while there is a connection, the answer
  // comes from what the file holds.
  write_queued();
  if (!m_database) {
    return kEmptyAnswer;
  }
  try {
    return history_answer(*m_database, range_seconds, at);
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return kEmptyAnswer;
  }
}

std::string HistoryStore::anomalies(int64_t range_seconds, double now,
                                    const std::vector<std::string>& learning) {
  const double at = line_time(now);
  MutexLock lock(m_database_lock);
  // Read beside the queue rather than writing it first: the page asks every
  // few seconds, the queue is written every flush interval. While the
  // database lock is held the writer takes nothing from the queue, so each
  // row is in the file or in the copy.
  PendingRows queued;
  {
    // Held only for the copy, so that adding rows does not wait while the file is read.
    MutexLock queue_lock(m_queue_lock);
    queued.readings = m_queued.readings;
    queued.flagged = m_queued.flagged;
  }
  try {
    if (m_database) {
      return anomaly_answer(*m_database, queued, range_seconds, at, learning);
    }
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
  }
  // Reached without a connection or after a failed read. The learning names need no file, so they
  // are still given.
  JsonArray names;
  for (const std::string& name : learning) {
    names.emplace_back(name);
  }
  return to_json_text(JsonObject{{"timestamps", JsonArray{}},
                                 {"scores", JsonArray{}},
                                 {"flagged", JsonArray{}},
                                 {"learning", std::move(names)},
                                 {"step", 1}});
}

std::string HistoryStore::csv(const HistoryWindow& window, CsvForm form, double now) {
  const double at = line_time(now);
  MutexLock lock(m_database_lock);
  write_queued();
  if (!m_database) {
    return CsvTable(form).text();
  }
  try {
    return history_csv(*m_database, window, form, at);
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return CsvTable(form).text();
  }
}

std::optional<StoredPoints> HistoryStore::points(int64_t from, int64_t to, size_t most) {
  MutexLock lock(m_database_lock);
  write_queued();
  if (!m_database) {
    return std::nullopt;
  }
  try {
    // from and to are passed on as given, without line_time, unlike the times of query and csv.
    return points_between(*m_database, from, to, std::min(most, kMostPointsAtOnce));
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return std::nullopt;
  }
}

std::vector<StoredInference> HistoryStore::recent_results(size_t count) {
  MutexLock lock(m_database_lock);
  write_queued();
  if (!m_database) {
    return {};
  }
  try {
    return last_inferences(*m_database, std::min(count, kMostRecentResults));
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    // The caller cannot tell this from a history without results.
    return {};
  }
}

std::string HistoryStore::recent_results_json(size_t count) {
  MutexLock lock(m_database_lock);
  write_queued();
  if (!m_database) {
    return R"({"results": []})";
  }
  try {
    return last_results_answer(*m_database, std::min(count, kMostRecentResults));
  } catch (const std::exception& failure) {
    tell_of_read_failure(failure.what());
    return R"({"results": []})";
  }
}

void HistoryStore::tell_of_read_failure(const std::string& cause) {
  // The flag is never cleared, so a store logs this once in its life, even if reads succeed in
  // between.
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
  return m_saving.saving;
}

HistorySaving HistoryStore::saving() {
  MutexLock lock(m_queue_lock);
  return m_saving;
}

void HistoryStore::run_writer() {
  for (;;) {
    bool stopping = false;
    {
      MutexLock lock(m_queue_lock);
      // Fixed once per round, so a wakeup without a stop request does not lengthen the interval.
      const auto deadline = std::chrono::steady_clock::now() + m_options.flush_interval;
      while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
        m_stop_requested.wait_until(m_queue_lock, deadline);
      }
      stopping = m_stopping;
    }
    MutexLock lock(m_database_lock);
    if (stopping) {
      // The last try, whatever the wait: nothing comes after it.
      m_retry_at = {};
    }
    write_queued();
    if (stopping) {
      // After a failed last write the fact stays 0, as take_up set it, and the next start checks
      // the file. m_writer is null if the last reopening failed.
      if (m_writer && is_writing()) {
        try {
          m_writer->set_fact(kClosedFact, 1);
        } catch (const std::exception&) {
          // The next start checks the file, as after a kill.
        }
      }
      return;
    }
  }
}

bool HistoryStore::file_is_ours() {
  const std::optional<FileIdentity> now = file_identity(m_path);
  // A missing identity on either side counts as not ours, which makes write_queued reopen.
  return now && m_file && *now == *m_file && now->links > 0;
}

void HistoryStore::reopen(bool log_is_stale) {
  // The writer was built on the database, so it goes first. If opening then throws, both stay null
  // and the next due write comes back here.
  m_writer.reset();
  if (m_database && log_is_stale) {
    m_database->leave_log_at_close();
  }
  m_database.reset();
  if (log_is_stale) {
    std::error_code ignored;
    // The old log lies just where SQLite looks for the new file's log, so it must go before the
    // file is opened. It may not exist, hence the ignored error.
    std::filesystem::remove(log_of(m_path), ignored);
  }
  take_up(open_history_file(m_path, m_options.size_limit));
  // NaN differs from every offset, so write_queued stores the current one in the file just opened.
  m_offset_written = std::numeric_limits<double>::quiet_NaN();
}

void HistoryStore::write_queued() {
  if (std::chrono::steady_clock::now() < m_retry_at) {
    return;
  }
  PendingRows rows;
  uint64_t dropped = 0;
  double now = 0;
  double offset = 0;
  {
    MutexLock lock(m_queue_lock);
    // Swapping keeps the queue lock short whatever the queue's length. From here the rows exist
    // only in this call, so each failure path must hand them to keep_for_retry.
    std::swap(rows, m_queued);
    dropped = m_dropped;
    now = m_timeline.now();
    offset = m_timeline.offset();
  }
  if (dropped > 0 && !m_told_of_drops) {
    m_told_of_drops = true;
    logger().warn(
        "History: the disk did not keep up with the readings; dropped {} rows not yet "
        "written (the oldest go first while it lags)",
        dropped);
  }
  try {
    if (!m_database) {
      reopen(false);
    } else if (!file_is_ours()) {
      logger().warn(
          "History: {} was deleted or replaced while in use; opened what is there now and "
          "writes into it (rows not yet checkpointed went with the old file)",
          m_shown_path);
      reopen(true);
    }
    // m_offset_written changes only after set_fact succeeds, so a failed write of the offset is
    // repeated.
    if (offset != m_offset_written) {
      m_writer->set_fact(kClockOffsetFact, offset);
      m_offset_written = offset;
    }
    m_writer->write(rows, now);
    m_file = file_identity(m_path);
  } catch (const SqliteError& failure) {
    keep_for_retry(std::move(rows), failure.what());
    if (is_damage(failure)) {
      // Opened anew, the file is checked (it was not closed in order) and
      // moved aside.
      try {
        // The rows are already back in the queue and go into this file at the next try, once the
        // wait is over.
        reopen(false);
      } catch (const std::exception& reopening) {
        m_writer.reset();
        m_database.reset();
        // No rows, as they were put back above; this records the newer cause and waits longer. If
        // the first call set a wait of 10 s, this one makes it 20 s from now.
        keep_for_retry({}, reopening.what());
      }
    }
    return;
  } catch (const std::exception& failure) {
    keep_for_retry(std::move(rows), failure.what());
    return;
  }
  m_retry_wait = m_options.flush_interval;
  MutexLock lock(m_queue_lock);
  // Only the first success after a failure gets here, so ordinary writes log nothing.
  if (!m_saving.saving) {
    m_saving = HistorySaving{};
    logger().info("History: writing {} again", m_shown_path);
  }
}

void HistoryStore::keep_for_retry(PendingRows rows, const std::string& cause) {
  m_retry_at = std::chrono::steady_clock::now() + m_retry_wait;
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(m_retry_wait);
  // With the default options the waits run 10, 20, 40, 80, 160 and then 300 s. The inner maximum
  // keeps a flush interval above longest_retry from being cut short.
  m_retry_wait = std::min(m_retry_wait * 2, std::max(m_options.longest_retry,
                                                     m_options.flush_interval));
  MutexLock lock(m_queue_lock);
  // Rows that no longer fit beside the newer ones count as dropped, and write_queued warns of them
  // when it next runs in full.
  m_dropped += put_back(m_queued.readings, std::move(rows.readings), m_options.queue_limit);
  m_dropped += put_back(m_queued.inferences, std::move(rows.inferences), m_options.queue_limit);
  m_dropped += put_back(m_queued.flagged, std::move(rows.flagged), m_options.queue_limit);
  // Only the change from saving to failing is logged; later failures just replace the cause.
  if (m_saving.saving) {
    logger().warn(
        "History: cannot write {} ({}); keeping the newest rows in memory and trying again, "
        "first in {} s",
        m_shown_path, cause, wait.count());
  }
  m_saving = HistorySaving{false, cause};
}

}  // namespace zarvo
