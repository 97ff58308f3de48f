// The history's answers, built in one place from the rows of a range,
// whether those come from the file or from the minutes kept in memory: the
// answer of GET /api/history (live and over a range), the last inference
// results and, in history_csv.h on the same rows and windows, the CSV.
//
// A range ends at `now` (seconds since the Unix epoch, the caller's clock)
// and is clamped to 1 s .. kLongestRange. Up to kLongestRawRange, or from a
// source without minutes, it gives the readings as they are (step 1 s);
// beyond, one point per bucket of whole minutes, chosen so that no series has
// more than kMostPoints points, from the per-minute figures. An answer never
// exceeds kAnswerLimit bytes: it takes a larger step instead (every n-th
// second, or larger buckets), chosen from the text of the rows read so far,
// so no more rows are read than about the limit's worth for each step
// tried. A point whose text alone passes kLargestPoint (a reading, a bucket or
// a result) is left out, and the answer's "omitted" says how many were.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/history_window.h"
#include "common/json.h"
#include "store/history_rows.h"

namespace zarvo {

class SqliteDatabase;
struct PendingRows;

constexpr std::chrono::seconds kLongestRange = std::chrono::hours(24 * 30);
constexpr std::chrono::seconds kLongestRawRange = std::chrono::hours(3);
constexpr size_t kMostPoints = 1000;
constexpr size_t kAnswerLimit = 1024 * 1024;
// The newest results an answer carries, within kResultsLimit bytes of
// their text, and the newest inference times.
constexpr size_t kMostResults = 100;
constexpr size_t kResultsLimit = 128 * 1024;
constexpr size_t kMostInferenceTimes = 10000;
// The bytes of the answer's "lane" (store/result_lane.h): every result's
// verdict and numbers, or their counts and means by bucket.
constexpr size_t kLaneLimit = 128 * 1024;
// The largest text of one point that an answer takes. Two of them fit beside
// the results, the times and the lane, so a larger step always ends in an answer.
constexpr size_t kLargestPoint = 256 * 1024;

// What the answers are built from: the rows of a range, from the file
// (history_rows.h) or from memory, in the order history_rows.h gives them. An
// empty body stands for a row too large to keep, which the answers count as
// omitted; the file never gives one.
class HistoryRows {
 public:
  virtual ~HistoryRows() = default;
  // Whether per-minute figures are kept; without them every range is
  // answered with the readings themselves.
  virtual bool has_minutes() const = 0;
  virtual void readings(int64_t first_second, int64_t last_second, int64_t step,
                        const RowVisitor<ReadingRow>& visit) = 0;
  // With `whole_hours` (see read_minutes, history_rows.h) the rows of whole
  // hours may come as one row each.
  virtual void minutes(int64_t first_minute, int64_t last_minute, bool whole_hours,
                       const RowVisitor<MinuteRow>& visit) = 0;
  virtual void results(double after, double until, size_t most,
                       const RowVisitor<ResultRow>& visit) = 0;
  virtual std::vector<double> result_times(double after, double until, size_t most) = 0;
  // The flagged spells of the device's verdicts (read_flagged); memory keeps
  // none.
  virtual void flagged(double /*after*/, double /*until*/, size_t /*most*/,
                       const RowVisitor<FlaggedRow>& /*visit*/) {}
};

// The rows of the history file.
class StoredRows : public HistoryRows {
 public:
  explicit StoredRows(SqliteDatabase& database) : m_database(database) {}

  bool has_minutes() const override { return true; }
  void readings(int64_t first_second, int64_t last_second, int64_t step,
                const RowVisitor<ReadingRow>& visit) override {
    read_readings(m_database, first_second, last_second, step, visit);
  }
  void minutes(int64_t first_minute, int64_t last_minute, bool whole_hours,
               const RowVisitor<MinuteRow>& visit) override {
    read_minutes(m_database, first_minute, last_minute, visit, whole_hours);
  }
  void results(double after, double until, size_t most,
               const RowVisitor<ResultRow>& visit) override {
    read_results(m_database, after, until, most, visit);
  }
  std::vector<double> result_times(double after, double until, size_t most) override {
    return zarvo::result_times(m_database, after, until, most);
  }
  void flagged(double after, double until, size_t most,
               const RowVisitor<FlaggedRow>& visit) override {
    read_flagged(m_database, after, until, most, visit);
  }

 private:
  SqliteDatabase& m_database;
};

// What a window covers of the rows: the readings of the seconds
// first_second..last_second, the minutes first_minute..last_minute and the
// results of the times after..until (after excluded); `raw` when it is
// answered with the readings themselves: up to kLongestRawRange long, or
// from rows without minutes. A window up to now is clamped to 1 s ..
// kLongestRange and ends at `now`; one with an end covers the seconds
// end - seconds .. end - 1 and the minutes they touch.
struct WindowSpan {
  int64_t seconds = 0;
  int64_t first_second = 0;
  int64_t last_second = 0;
  int64_t first_minute = 0;
  int64_t last_minute = 0;
  double after = 0.0;
  double until = 0.0;
  bool raw = true;
};
WindowSpan window_span(const HistoryRows& rows, const HistoryWindow& window, double now);

// {"timestamps": [...], "readings": [...], "inferences": [...],
//  "results": [{"time": t, "result": {...}}, ...], "step": S}, oldest first,
// with "omitted": N after the step when N > 0 points were left out;
// "readings" holds the readings as stored, or for buckets the means of their
// numeric members, with "readings_min" and "readings_max" after it (objects
// of the same members). A bucket's time stamp is its start. "inferences"
// holds the times of the newest inference results in the range, "lane"
// (before "step") every result's verdict and numbers (store/result_lane.h).
std::string history_answer(HistoryRows& rows, int64_t range_seconds, double now);

// {"timestamps": [...], "readings": [...], "inferences": [...]}: every
// reading and inference time the rows hold, oldest first, with no bound of
// its own (the memory that feeds it has one); "omitted": N after them when
// readings were too large to keep.
std::string live_answer(HistoryRows& rows);

// {"results": [{"time": t, "result": {...}}, ...]}: the last `count`
// inference results, oldest first, within kAnswerLimit, the newest kept;
// "omitted": N after them when results were too large.
std::string last_results_answer(HistoryRows& rows, size_t count);

// The member of a stored reading that holds the device's anomaly score.
constexpr const char* kAnomalyScoreMember = "anomaly_score";
// The newest flagged spells an anomaly answer carries, within kFlaggedLimit
// bytes of their text; the scores take the rest of kAnswerLimit, which
// their points (at most one a second up to kLongestRawRange, kMostPoints
// buckets beyond) cannot pass.
constexpr size_t kMostFlagged = 1000;
constexpr size_t kFlaggedLimit = 512 * 1024;

// GET /api/anomalies over a range: {"timestamps": [...], "scores": [...],
// "flagged": [...], "learning": [...], "step": S}, oldest first, the points
// at the history's resolution: each reading's kAnomalyScoreMember (rounded to
// three decimals) up to kLongestRawRange, beyond one point per bucket (its
// start), the highest score of its minutes; the readings without a score
// give no point. "flagged" holds the spells that began in the range as
// stored, "learning" the names given, and "omitted": N after the step when
// N spells were left out for the bound.
std::string anomaly_answer(HistoryRows& rows, int64_t range_seconds, double now,
                           const std::vector<std::string>& learning);

// The same from the file.
std::string history_answer(SqliteDatabase& database, int64_t range_seconds, double now);
// The anomaly answer from the file and the rows queued for it but not yet
// written (`queued`: its readings newer than the file's, a spell there
// taking the place of the file's of its time), so that an answer the page
// asks for every few seconds does not write the queue each time.
std::string anomaly_answer(SqliteDatabase& database, const PendingRows& queued,
                           int64_t range_seconds, double now,
                           const std::vector<std::string>& learning);
std::string last_results_answer(SqliteDatabase& database, size_t count);

// Whether the rows given to a history reach its file.
struct HistorySaving {
  bool saving = true;
  // Why not, while not: the last write's failure, or that there is no file.
  std::string error;
};

// A range answer of history_answer with "saving": true, or "saving": false
// and "saving_error": "<why>", as its last members.
std::string with_saving(std::string answer, const HistorySaving& saving);

struct StoredInference {
  double time;
  Json result;
};

struct StoredReading {
  double time;
  JsonObject reading;
};

// The last `count` inference results of the file, oldest first.
std::vector<StoredInference> last_inferences(SqliteDatabase& database, size_t count);

// A minute as its per-minute figures keep it: the mean of each numeric
// member, by its flat name (flat_members.h).
struct StoredMinute {
  int64_t minute;  // the whole minute since the epoch
  JsonObject means;
};

// What the file holds of a stretch of time at its finest, oldest first: the
// minutes older than the oldest reading kept, then the readings.
struct StoredPoints {
  std::vector<StoredMinute> minutes;
  std::vector<StoredReading> readings;
};

// The seconds [from, to) at the history's resolution, at most `most` points
// (minutes and readings together): the minutes that start in them before the
// oldest stored reading (the readings go after a day, the minutes stay
// longer), then the stored readings. A reading whose text is no JSON object
// is left out.
StoredPoints points_between(SqliteDatabase& database, int64_t from, int64_t to, size_t most);

// The size in whole minutes of the buckets of a range of minutes, the
// smallest that gives at most kMostPoints buckets (aligned to multiples of
// their size since the epoch).
int64_t bucket_minutes_for(int64_t first_minute, int64_t last_minute);

}  // namespace zarvo
