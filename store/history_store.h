// The history kept on disk: every published reading (at most one a second)
// for a day, per-minute figures of their numbers, every inference result and
// the device's flagged spells for `history_days` days, in one SQLite file of
// bounded size.
//
// Adding never waits on the disk: add_reading, add_inference and add_flagged
// put the row in a queue under a short lock, and a thread of the store's own
// writes the queue every flush interval, in transactions of a bounded size. A
// kill loses at most the rows of the last interval; the file stays readable.
// Reading back (query, csv, recent_results, recent_results_json) first
// writes what is queued, so an answer holds every row added before it;
// anomalies reads the queue beside the file to the same end.
//
// Times are seconds since the Unix epoch from the caller's clock, kept on
// the store's own time line (history_clock.h): rows keep the order in which
// they came and age out by the time that passed, whatever is done to the
// wall clock meanwhile.
//
// Failures never throw: open gives a description; after a failed write
// (a full disk) the rows stay queued and the write is tried again, less
// often the longer it fails, until it succeeds; a file deleted or replaced
// while in use is opened again. Each logs one WARNING through the program's
// logger. Thread-safe: any thread may call any member function.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"
#include "store/file_identity.h"
#include "store/history_clock.h"
#include "store/history_csv.h"
#include "store/history_query.h"
#include "store/pending_rows.h"

namespace zarvo {

class HistoryClock;
class HistoryWriter;
class SqliteDatabase;

struct HistoryStoreOptions {
  // How long the per-minute figures and the inference results are kept; at
  // least 1 (the caller keeps no store at all for 0).
  int history_days = 30;
  // The database file never grows past this (nor is it below 128 KiB); the
  // oldest rows go first.
  uint64_t size_limit = 256 * 1024 * 1024;
  std::chrono::milliseconds flush_interval = std::chrono::seconds(10);
  // Queued rows of each kind beyond which the oldest are dropped, should the
  // disk stall.
  size_t queue_limit = 3600;
  // After a failed write the next try comes a flush interval later, then
  // twice as long after each failure, at most this long.
  std::chrono::milliseconds longest_retry = std::chrono::minutes(5);
  // The system's clocks when null.
  std::shared_ptr<HistoryClock> clock;
};

// The most points that one call of HistoryStore::points gives.
inline constexpr size_t kMostPointsAtOnce = 3600;

class HistoryStore {
 public:
  // Opens or creates the database at `path`, making its folder if need be.
  // Gives the store, or a description of why it cannot be had (the folder
  // cannot be written, another program holds the file, ...), which has been
  // logged as a WARNING already. A damaged file is moved aside and a new one
  // started (see history_file.h).
  static std::variant<std::unique_ptr<HistoryStore>, std::string> open(
      const std::filesystem::path& path, const HistoryStoreOptions& options = {});

  // Writes what is queued and stops the writer thread.
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Queues a reading taken at `time`; one whose second is not after that of
  // the reading queued before it is left out.
  void add_reading(double time, const JsonObject& reading) EXCLUDES(m_queue_lock);
  // Queues an inference answer or error object published at `time`.
  void add_inference(double time, const Json& result) EXCLUDES(m_queue_lock);
  // Queues a flagged spell of the device's verdicts as it stands, `time` its
  // first reading's (the entry's "time", anomaly_explanation.h): the same
  // time again is the same spell grown, which takes the place of what was
  // queued or stored of it.
  void add_flagged(double time, JsonObject entry) EXCLUDES(m_queue_lock);

  // Writes what is queued now, on the calling thread.
  void flush() EXCLUDES(m_database_lock, m_queue_lock);

  // The answer of GET /api/history?range=SECONDS (see history_query.h); on
  // a failure to read, an answer with no points (the first such failure is
  // logged as a WARNING).
  std::string query(int64_t range_seconds, double now) EXCLUDES(m_database_lock, m_queue_lock);
  // The answer of GET /api/anomalies?range=SECONDS (anomaly_answer,
  // history_query.h) with `learning`, of the file and the queue alike,
  // without writing the queue; on a failure to read, one with no points.
  std::string anomalies(int64_t range_seconds, double now, const std::vector<std::string>& learning)
      EXCLUDES(m_database_lock, m_queue_lock);
  // The window as CSV text in `form` (see history_csv.h), a window up to
  // now ending at `now` on the time line; on a failure, the header.
  std::string csv(const HistoryWindow& window, CsvForm form, double now)
      EXCLUDES(m_database_lock, m_queue_lock);
  // The days the file keeps the minutes and results (history_days).
  int history_days() const { return std::max(1, m_options.history_days); }
  // The last `count` inference results with their times, oldest first.
  std::vector<StoredInference> recent_results(size_t count) EXCLUDES(m_database_lock, m_queue_lock);
  // The seconds since the epoch [from, to) at the history's resolution,
  // oldest first, at most `most` points (capped at kMostPointsAtOnce; see
  // points_between, history_query.h); none while the file cannot be read.
  std::optional<StoredPoints> points(int64_t from, int64_t to, size_t most)
      EXCLUDES(m_database_lock, m_queue_lock);
  // The same as the answer of GET /api/results (see history_query.h); on a
  // failure, an empty list.
  std::string recent_results_json(size_t count) EXCLUDES(m_database_lock, m_queue_lock);

  // How many rows were dropped because the queue was full.
  uint64_t dropped_count() EXCLUDES(m_queue_lock);
  // False from a failed write until a write succeeds again.
  bool is_writing() EXCLUDES(m_queue_lock);
  HistorySaving saving() EXCLUDES(m_queue_lock);

 private:
  HistoryStore(const std::filesystem::path& path, const HistoryStoreOptions& options,
               std::unique_ptr<SqliteDatabase> database);
  // The writer for the database, the file marked as in use, the time line
  // put after its newest row.
  void take_up(std::unique_ptr<SqliteDatabase> database) REQUIRES(m_database_lock)
      EXCLUDES(m_queue_lock);

  void run_writer() EXCLUDES(m_database_lock, m_queue_lock);
  void write_queued() REQUIRES(m_database_lock) EXCLUDES(m_queue_lock);
  // Puts the rows not written back at the front of the queue, says so once
  // and sets the time of the next try.
  void keep_for_retry(PendingRows rows, const std::string& cause) REQUIRES(m_database_lock)
      EXCLUDES(m_queue_lock);
  // Opens the file at the path anew, the old connection closed first (its
  // log left out when `log_is_stale`: the file it belonged to is gone).
  // Throws as open_history_file does.
  void reopen(bool log_is_stale) REQUIRES(m_database_lock) EXCLUDES(m_queue_lock);
  // Whether the file at the path is still the one this store wrote last.
  bool file_is_ours() REQUIRES(m_database_lock);
  // The time line's now for a wall time, the clock read first.
  double line_time(double wall_time) EXCLUDES(m_queue_lock);
  // Logs the first failure to read; the answers say the rest.
  void tell_of_read_failure(const std::string& cause) REQUIRES(m_database_lock);

  const std::filesystem::path m_path;
  const std::string m_shown_path;
  const HistoryStoreOptions m_options;

  // The connection and its writer: the writer thread and the readers take
  // turns. Taken before m_queue_lock, never while holding it.
  Mutex m_database_lock;
  std::unique_ptr<SqliteDatabase> m_database GUARDED_BY(m_database_lock);
  std::unique_ptr<HistoryWriter> m_writer GUARDED_BY(m_database_lock);
  bool m_told_of_drops GUARDED_BY(m_database_lock) = false;
  bool m_told_of_read_failure GUARDED_BY(m_database_lock) = false;
  // The file as this store left it after its last write.
  std::optional<FileIdentity> m_file GUARDED_BY(m_database_lock);
  // The clock offset the file holds.
  double m_offset_written GUARDED_BY(m_database_lock);
  // Retrying after a failed write: when next, and the wait after that.
  std::chrono::steady_clock::time_point m_retry_at GUARDED_BY(m_database_lock);
  std::chrono::milliseconds m_retry_wait GUARDED_BY(m_database_lock);

  // The queue, held only to add a row or to take the whole queue.
  Mutex m_queue_lock;
  CondVar m_stop_requested;
  PendingRows m_queued GUARDED_BY(m_queue_lock);
  Timeline m_timeline GUARDED_BY(m_queue_lock);
  int64_t m_last_queued_second GUARDED_BY(m_queue_lock);
  double m_last_queued_result GUARDED_BY(m_queue_lock);
  // The newest spell queued: its wall time and where it went on the time
  // line, so that it stays one row however the clocks move while it grows.
  double m_spell_wall GUARDED_BY(m_queue_lock);
  double m_spell_line GUARDED_BY(m_queue_lock) = 0;
  uint64_t m_dropped GUARDED_BY(m_queue_lock) = 0;
  HistorySaving m_saving GUARDED_BY(m_queue_lock);
  bool m_stopping GUARDED_BY(m_queue_lock) = false;

  std::thread m_writer_thread;
};

}  // namespace zarvo
