// Reading the history back: the answer of GET /api/history, the CSV export
// and the last inference results.
//
// A range ends at `now` (seconds since the Unix epoch, the caller's clock)
// and is clamped to 1 s .. kLongestRange. Up to kLongestRawRange it gives the
// stored readings as they are (step 1 s); beyond, one point per bucket of
// whole minutes, chosen so that no series has more than kMostPoints points,
// from the per-minute figures. An answer never exceeds kAnswerLimit bytes: it
// takes a larger step instead (every n-th second, or larger buckets).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace zarvo {

class SqliteDatabase;

constexpr std::chrono::seconds kLongestRange = std::chrono::hours(24 * 30);
constexpr std::chrono::seconds kLongestRawRange = std::chrono::hours(3);
constexpr size_t kMostPoints = 1000;
constexpr size_t kAnswerLimit = 1024 * 1024;
// The newest results an answer carries, within kResultsLimit bytes of
// their text, and the newest inference times.
constexpr size_t kMostResults = 100;
constexpr size_t kResultsLimit = 256 * 1024;
constexpr size_t kMostInferenceTimes = 10000;

struct StoredInference {
  double time;
  Json result;
};

struct StoredReading {
  double time;
  JsonObject reading;
};

// {"timestamps": [...], "readings": [...], "inferences": [...],
//  "results": [{"time": t, "result": {...}}, ...], "step": S}, oldest first;
// "readings" holds the readings as stored, or for buckets the means of their
// numeric members, with "readings_min" and "readings_max" after it (objects
// of the same members). A bucket's time stamp is its start. "inferences"
// holds the times of the inference results in the range.
std::string history_answer(SqliteDatabase& database, int64_t range_seconds, double now);

// The same range as CSV (see csv_text.h): every stored reading up to
// kLongestRawRange, nested members flattened with dots; beyond, one row per
// minute with the means of the numeric members. No size limit.
std::string history_csv(SqliteDatabase& database, int64_t range_seconds, double now);

// The last `count` inference results, oldest first.
std::vector<StoredInference> last_inferences(SqliteDatabase& database, size_t count);

// The stored readings of the seconds [from, to), oldest first, at most
// `most` of them; a row whose text is no JSON object is left out.
std::vector<StoredReading> readings_between(SqliteDatabase& database, int64_t from, int64_t to,
                                            size_t most);

// The size in whole minutes of the buckets of a range of minutes, the
// smallest that gives at most kMostPoints buckets (aligned to multiples of
// their size since the epoch).
int64_t bucket_minutes_for(int64_t first_minute, int64_t last_minute);

}  // namespace zarvo
