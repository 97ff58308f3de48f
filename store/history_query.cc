#include "store/history_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"
#include "common/number_text.h"
#include "store/pending_rows.h"
#include "store/result_lane.h"
#include "store/sqlite_database.h"

namespace zarvo {

namespace {

// Room for the answer's names and punctuation around its lists.
constexpr size_t kAnswerFrame = 256;

// Division rounding down, where C++ rounds toward zero: floor_div(-7, 2) is -4, not -3. Without
// this the stretches on both sides of the epoch would share index 0.
int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

int64_t ceil_ratio(double numerator, double denominator) {
  return static_cast<int64_t>(std::ceil(numerator / denominator));
}

std::string number_text(double value) { return to_json_text(Json(value)); }

// The bytes an item adds to a list that already holds `list_bytes`.
size_t added_bytes(size_t list_bytes, size_t item_bytes) {
  return item_bytes + (list_bytes == 0 ? 0 : 2);
}

// An empty list is taken as the sign that no item came before, so an item must not be empty text.
void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) {
    list += ", ";
  }
  list += item;
}

// Items gathered newest first, as a list oldest first.
std::string oldest_first(const std::vector<std::string>& newest_first) {
  std::string list;
  for (auto item = newest_first.rbegin(); item != newest_first.rend(); ++item) {
    append_item(list, *item);
  }
  return list;
}

// The one writer of a result as the answers list it.
std::string result_item(double time, std::string_view body) {
  std::string item = "{\"time\": " + number_text(time) + ", \"result\": ";
  item += body;
  item += "}";
  return item;
}

std::string omitted_member(size_t omitted) {
  return omitted == 0 ? std::string() : ", \"omitted\": " + std::to_string(omitted);
}

// The points of the readings, as the texts of the answer's lists.
struct Series {
  int64_t step = 1;  // seconds
  bool buckets = false;
  std::string timestamps;
  std::string readings;
  std::string lows;
  std::string highs;
  size_t omitted = 0;  // points too large alone

  // Leaves out the brackets and member names around the lists; kAnswerFrame accounts for those.
  size_t bytes() const { return timestamps.size() + readings.size() + lows.size() + highs.size(); }
};

// A series read until the next point would pass the budget. `first` and
// `reached` are the first unit (second or minute) read and the one that did
// not fit, from which the size of the whole is estimated.
struct Attempt {
  Series series;
  bool complete = true;
  int64_t first = 0;
  int64_t reached = 0;
  size_t bytes_reached = 0;  // the series' bytes with the point that did not fit
};

// The step the next attempt takes: the whole range's estimated text spread
// over the budget, and at least one more than `step`.
int64_t next_step(const Attempt& attempt, int64_t last, int64_t step, size_t budget) {
  const double covered = static_cast<double>(attempt.reached - attempt.first + 1);
  const double whole = static_cast<double>(last - attempt.first + 1);
  const double estimate = static_cast<double>(attempt.bytes_reached) * whole / covered;
  return std::max(step + 1,
                  ceil_ratio(static_cast<double>(step) * estimate, static_cast<double>(budget)));
}

// Every reading, or with a step above 1 the first of each stretch of `step`
// seconds.
Attempt raw_attempt(HistoryRows& rows, const WindowSpan& window, int64_t step, size_t budget) {
  Attempt attempt;
  attempt.series.step = step;
  Series& series = attempt.series;
  bool first = true;
  rows.readings(window.first_second, window.last_second, step, [&](const ReadingRow& row) {
    if (first) {
      attempt.first = row.second;
      first = false;
    }
    const std::string stamp = number_text(row.time);
    if (row.body.empty() || stamp.size() + row.body.size() > kLargestPoint) {
      ++series.omitted;
      return true;
    }
    const size_t bytes = series.bytes() + added_bytes(series.timestamps.size(), stamp.size()) +
                         added_bytes(series.readings.size(), row.body.size());
    if (bytes > budget) {
      attempt.complete = false;
      attempt.reached = row.second;
      attempt.bytes_reached = bytes;
      return false;
    }
    append_item(series.timestamps, stamp);
    append_item(series.readings, row.body);
    return true;
  });
  return attempt;
}

// The combined figures of the minutes of one bucket, by member order.
struct Bucket {
  int64_t index = 0;  // the bucket's start in units of its size since the epoch
  std::map<int64_t, MinuteSummary> members;
};

// Buckets of `bucket_minutes` minutes, each combined from its minute rows as
// they come and written out when the next begins, so one bucket at a time is
// held. `json_names` keeps the members' names as JSON with their colon.
Attempt bucket_attempt(HistoryRows& rows, const WindowSpan& window, int64_t bucket_minutes,
                       size_t budget, std::unordered_map<int64_t, std::string>& json_names) {
  Attempt attempt;
  Series& series = attempt.series;
  series.step = bucket_minutes * 60;
  series.buckets = true;
  Bucket bucket;
  bool open = false;
  // Writes out the open bucket; false when it does not fit in the budget.
  const auto write_out = [&] {
    std::string means;
    std::string lows;
    std::string highs;
    for (const auto& [member, figures] : bucket.members) {
      const std::string& name = json_names.at(member);
      append_item(means, name + number_text(figures.mean()));
      append_item(lows, name + number_text(figures.low));
      append_item(highs, name + number_text(figures.high));
    }
    const std::string stamp = number_text(static_cast<double>(bucket.index * series.step));
    const size_t point = stamp.size() + means.size() + lows.size() + highs.size() + 6;
    if (point > kLargestPoint) {
      ++series.omitted;
      return true;
    }
    const size_t bytes = series.bytes() + point + (series.timestamps.empty() ? 0 : 8);
    if (bytes > budget) {
      attempt.complete = false;
      attempt.reached = bucket.index * bucket_minutes + bucket_minutes - 1;
      attempt.bytes_reached = bytes;
      return false;
    }
    append_item(series.timestamps, stamp);
    append_item(series.readings, "{" + means + "}");
    append_item(series.lows, "{" + lows + "}");
    append_item(series.highs, "{" + highs + "}");
    return true;
  };
  bool first = true;
  rows.minutes(window.first_minute, window.last_minute, bucket_minutes % 60 == 0,
               [&](const MinuteRow& row) {
    if (first) {
      attempt.first = row.minute;
      first = false;
    }
    const int64_t index = floor_div(row.minute, bucket_minutes);
    if (open && index != bucket.index) {
      if (!write_out()) {
        open = false;
        return false;
      }
      bucket.members.clear();
    }
    open = true;
    bucket.index = index;
    bucket.members[row.member].merge(row.figures);
    if (!json_names.contains(row.member)) {
      json_names.emplace(row.member, to_json_text(Json(std::string(row.name))) + ": ");
    }
    return true;
  });
  if (open) {
    write_out();
  }
  return attempt;
}

// The series of the window within `budget` bytes: the smallest step that
// fits, estimated from the text of the rows read before the budget ran out.
// Each step grows, and since no point passes kLargestPoint, a step of the
// whole range (two points at most) fits: the loop ends.
Series series_within(HistoryRows& rows, const WindowSpan& window, size_t budget) {
  if (window.raw) {
    int64_t step = 1;
    Attempt attempt = raw_attempt(rows, window, step, budget);
    while (!attempt.complete && step <= 2 * window.seconds) {
      step = next_step(attempt, window.last_second, step, budget);
      attempt = raw_attempt(rows, window, step, budget);
    }
    return attempt.series;
  }
  const int64_t bucket = bucket_minutes_for(window.first_minute, window.last_minute);
  const int64_t minutes = window.last_minute - window.first_minute + 1;
  std::unordered_map<int64_t, std::string> json_names;
  int64_t factor = 1;
  Attempt attempt = bucket_attempt(rows, window, bucket, budget, json_names);
  while (!attempt.complete && bucket * factor <= 2 * minutes) {
    factor = next_step(attempt, window.last_minute, factor, budget);
    attempt = bucket_attempt(rows, window, bucket * factor, budget, json_names);
  }
  return attempt.series;
}

// The times of the newest inferences, given newest first, as the answer's list.
std::string times_list(const std::vector<double>& newest_first) {
  std::string list;
  // Written in place: a text of each would cost a string per time.
  list.reserve(newest_first.size() * 16);
  for (auto time = newest_first.rbegin(); time != newest_first.rend(); ++time) {
    if (!list.empty()) {
      list += ", ";
    }
    append_json_text(Json(*time), list);
  }
  return list;
}

struct ResultList {
  std::string items;  // oldest first
  size_t omitted = 0;
};

// The newest results within `limit` bytes of their items, given newest
// first; one too large alone is left out and counted.
class ResultListing {
 public:
  ResultListing(size_t most, size_t limit) : m_most(most), m_limit(limit) {}

  // False once the list is full.
  bool add(const ResultRow& row) {
    if (m_full || m_read == m_most) {
      return false;
    }
    ++m_read;
    if (row.body.empty()) {
      ++m_list.omitted;
      return true;
    }
    std::string item = result_item(row.time, row.body);
    if (item.size() + 2 > kLargestPoint) {
      ++m_list.omitted;
      return true;
    }
    m_bytes += item.size() + 2;
    if (m_bytes > m_limit) {
      m_full = true;
      return false;
    }
    m_items.push_back(std::move(item));
    return true;
  }

  ResultList list() {
    m_list.items = oldest_first(m_items);
    return m_list;
  }

 private:
  size_t m_most;
  size_t m_limit;
  size_t m_read = 0;
  size_t m_bytes = 0;
  bool m_full = false;
  std::vector<std::string> m_items;
  ResultList m_list;
};

ResultList result_list(HistoryRows& rows, double after, double until, size_t most, size_t limit) {
  ResultListing listing(most, limit);
  rows.results(after, until, most, [&](const ResultRow& row) { return listing.add(row); });
  return listing.list();
}

// The rows of the history file followed by those queued for it: copies, as
// the file would give them.
class StoredAndQueuedRows final : public StoredRows {
 public:
  StoredAndQueuedRows(SqliteDatabase& database, const PendingRows& queued) : StoredRows(database) {
    for (const PendingReading& row : queued.readings) {
      m_readings.push_back({row.time, to_json_text(Json(row.reading))});
    }
    for (const PendingFlagged& row : queued.flagged) {
      m_flagged.push_back({row.time, to_json_text(Json(row.entry))});
    }
  }

  void readings(int64_t first_second, int64_t last_second, int64_t step,
                const RowVisitor<ReadingRow>& visit) override {
    bool going = true;
    std::optional<int64_t> last_given;
    StoredRows::readings(first_second, last_second, step, [&](const ReadingRow& row) {
      last_given = row.second;
      going = visit(row);
      return going;
    });
    for (const Queued& row : m_readings) {
      const auto second = static_cast<int64_t>(std::floor(row.time));
      if (!going || second > last_second) {
        return;
      }
      const bool same_stretch =
          last_given && floor_div(second, step) == floor_div(*last_given, step);
      if (second < first_second || (last_given && second <= *last_given) || same_stretch) {
        continue;
      }
      last_given = second;
      going = visit({second, row.time, row.body});
    }
  }

  void flagged(double after, double until, size_t most,
               const RowVisitor<FlaggedRow>& visit) override {
    size_t given = 0;
    bool going = true;
    for (auto row = m_flagged.rbegin(); row != m_flagged.rend() && going && given < most; ++row) {
      if (row->time > after && row->time <= until) {
        ++given;
        going = visit({row->time, row->body});
      }
    }
    StoredRows::flagged(after, until, most, [&](const FlaggedRow& row) {
      if (!going || given >= most) {
        return false;
      }
      // A spell still queued has grown since the file's row was written.
      if (std::any_of(m_flagged.begin(), m_flagged.end(),
                      [&](const Queued& queued) { return queued.time == row.time; })) {
        return true;
      }
      ++given;
      going = visit(row);
      return going;
    });
  }

 private:
  struct Queued {
    double time;
    std::string body;
  };
  std::vector<Queued> m_readings;  // oldest first
  std::vector<Queued> m_flagged;   // oldest first
};

// A score's point: the time and the score as the lists hold them, with
// their separators, at most this long.
constexpr size_t kLargestScorePoint = 48;
static_assert(kFlaggedLimit + kLongestRawRange.count() * kLargestScorePoint + kAnswerFrame <=
              kAnswerLimit);

// Three decimals are all a score says; they keep the answers small.
double rounded_score(double score) { return std::round(score * 1000) / 1000; }

// The reading's score, if its text is a reading with one. The agent adds
// the score as the reading's last member: where the text ends with it, it is
// read alone (a tenth of the time of reading the whole text); a string
// cannot hold the key unescaped, and a nested member leaves more than a
// number before the end.
std::optional<double> score_of(std::string_view body) {
  const std::string key = "\"" + std::string(kAnomalyScoreMember) + "\": ";
  if (const size_t at = body.rfind(key); at != std::string_view::npos && body.ends_with('}')) {
    const size_t from = at + key.size();
    if (const std::optional<double> score =
            parse_real_text(body.substr(from, body.size() - 1 - from))) {
      return score;
    }
  }
  try {
    const Json reading = parse_json(body);
    const Json* score = reading.is_object() ? reading.as_object().find(kAnomalyScoreMember)
                                            : nullptr;
    if (score != nullptr && score->is_number()) {
      return score->number_as_real();
    }
  } catch (const JsonParseError&) {
    // Written by this program as JSON; a damaged row has no score.
  }
  return std::nullopt;
}

struct ScoreSeries {
  std::string timestamps;
  std::string scores;
  int64_t step = 1;

  // Adds a point unless the series would pass `budget`.
  void add(double time, double score, size_t budget) {
    const std::string stamp = number_text(time);
    const std::string figure = number_text(rounded_score(score));
    if (timestamps.size() + scores.size() + stamp.size() + figure.size() + 4 > budget) {
      return;
    }
    append_item(timestamps, stamp);
    append_item(scores, figure);
  }
};

ScoreSeries score_series(HistoryRows& rows, const WindowSpan& window, size_t budget) {
  ScoreSeries series;
  if (window.raw) {
    rows.readings(window.first_second, window.last_second, 1, [&](const ReadingRow& row) {
      if (const std::optional<double> score = score_of(row.body)) {
        series.add(row.time, *score, budget);
      }
      return true;
    });
    return series;
  }
  const int64_t bucket_minutes = bucket_minutes_for(window.first_minute, window.last_minute);
  series.step = bucket_minutes * 60;
  std::optional<int64_t> bucket;
  double highest = 0;
  const auto write_out = [&] {
    if (bucket) {
      series.add(static_cast<double>(*bucket * series.step), highest, budget);
    }
  };
  rows.minutes(window.first_minute, window.last_minute, bucket_minutes % 60 == 0,
               [&](const MinuteRow& row) {
    if (row.name != kAnomalyScoreMember) {
      return true;
    }
    const int64_t index = floor_div(row.minute, bucket_minutes);
    if (bucket != index) {
      write_out();
      bucket = index;
      highest = row.figures.high;
    }
    highest = std::max(highest, row.figures.high);
    return true;
  });
  write_out();
  return series;
}

}  // namespace

int64_t bucket_minutes_for(int64_t first_minute, int64_t last_minute) {
  const int64_t most = static_cast<int64_t>(kMostPoints);
  int64_t bucket = std::max<int64_t>(1, (last_minute - first_minute + most) / most);
  // Beyond half an hour, whole hours: their figures are stored as such.
  const int64_t grain = bucket > 30 ? 60 : 1;
  bucket = (bucket + grain - 1) / grain * grain;
  while (floor_div(last_minute, bucket) - floor_div(first_minute, bucket) + 1 > most) {
    bucket += grain;
  }
  return bucket;
}

WindowSpan window_span(const HistoryRows& rows, const HistoryWindow& window, double now) {
  WindowSpan span;
  if (window.end) {
    span.seconds = std::max<int64_t>(1, window.seconds);
    span.last_second = *window.end - 1;
    span.first_second = *window.end - span.seconds;
    span.first_minute = floor_div(span.first_second, 60);
    span.last_minute = floor_div(span.last_second, 60);
    // The results of [first second, end): read_results takes (after, until].
    constexpr double kBefore = -std::numeric_limits<double>::infinity();
    span.after = std::nextafter(static_cast<double>(span.first_second), kBefore);
    span.until = std::nextafter(static_cast<double>(*window.end), kBefore);
  } else {
    span.seconds = std::clamp<int64_t>(window.seconds, 1, kLongestRange.count());
    span.until = now;
    span.after = now - static_cast<double>(span.seconds);
    span.last_second = static_cast<int64_t>(std::floor(now));
    span.first_second = span.last_second - span.seconds + 1;
    span.last_minute = minute_of(now);
    span.first_minute = minute_of(span.after);
  }
  span.raw = span.seconds <= kLongestRawRange.count() || !rows.has_minutes();
  return span;
}

std::string history_answer(HistoryRows& rows, int64_t range_seconds, double now) {
  const WindowSpan window = window_span(rows, HistoryWindow{.seconds = range_seconds, .end = std::nullopt}, now);
  // The inference times, the results list and the lane from one read of
  // the window's results, newest first.
  std::vector<double> newest_times;
  ResultListing listing(kMostResults, kResultsLimit);
  ResultLane result_lane;
  rows.results(window.after, window.until, std::numeric_limits<size_t>::max(),
               [&](const ResultRow& row) {
                 if (newest_times.size() < kMostInferenceTimes) {
                   newest_times.push_back(row.time);
                 }
                 listing.add(row);
                 result_lane.add(row);
                 return true;
               });
  const std::string times = times_list(newest_times);
  const ResultList results = listing.list();
  const std::string lane = result_lane.text(window.after, window.until, kLaneLimit);
  const size_t taken = times.size() + results.items.size() + lane.size() + kAnswerFrame;
  const Series series = series_within(rows, window, kAnswerLimit - taken);

  std::string text =
      "{\"timestamps\": [" + series.timestamps + "], \"readings\": [" + series.readings + "]";
  if (series.buckets) {
    text += ", \"readings_min\": [" + series.lows + "], \"readings_max\": [" + series.highs + "]";
  }
  text += ", \"inferences\": [" + times + "], \"results\": [" + results.items +
          "], \"lane\": " + lane + ", \"step\": " + std::to_string(series.step) +
          omitted_member(series.omitted + results.omitted) + "}";
  return text;
}

std::string with_saving(std::string answer, const HistorySaving& saving) {
  if (answer.empty() || answer.back() != '}') {
    return answer;
  }
  answer.pop_back();
  answer += saving.saving ? ", \"saving\": true}"
                          : ", \"saving\": false, \"saving_error\": " +
                                to_json_text(Json(saving.error)) + "}";
  return answer;
}

std::string live_answer(HistoryRows& rows) {
  std::string timestamps;
  std::string readings;
  size_t omitted = 0;
  rows.readings(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 1,
                [&](const ReadingRow& row) {
                  if (row.body.empty()) {
                    ++omitted;
                    return true;
                  }
                  append_item(timestamps, number_text(row.time));
                  append_item(readings, row.body);
                  return true;
                });
  const std::string inferences = times_list(rows.result_times(std::numeric_limits<double>::lowest(),
                                             std::numeric_limits<double>::max(),
                                             std::numeric_limits<size_t>::max()));
  return "{\"timestamps\": [" + timestamps + "], \"readings\": [" + readings +
         "], \"inferences\": [" + inferences + "]" + omitted_member(omitted) + "}";
}

std::string last_results_answer(HistoryRows& rows, size_t count) {
  const ResultList results =
      result_list(rows, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
                  count, kAnswerLimit - kAnswerFrame);
  return "{\"results\": [" + results.items + "]" + omitted_member(results.omitted) + "}";
}

std::string anomaly_answer(HistoryRows& rows, int64_t range_seconds, double now,
                           const std::vector<std::string>& learning) {
  const WindowSpan window = window_span(rows, HistoryWindow{.seconds = range_seconds, .end = std::nullopt}, now);
  // The newest spells that fit; the older ones are counted.
  std::vector<std::string> newest_first;
  size_t bytes = 0;
  size_t omitted = 0;
  rows.flagged(window.after, window.until, std::numeric_limits<size_t>::max(),
               [&](const FlaggedRow& row) {
    if (omitted > 0 || newest_first.size() == kMostFlagged ||
        bytes + row.body.size() + 2 > kFlaggedLimit) {
      ++omitted;
      return true;
    }
    bytes += row.body.size() + 2;
    newest_first.emplace_back(row.body);
    return true;
  });
  std::string names;
  for (const std::string& name : learning) {
    append_item(names, to_json_text(Json(name)));
  }
  const ScoreSeries series =
      score_series(rows, window, kAnswerLimit - bytes - names.size() - kAnswerFrame);
  return "{\"timestamps\": [" + series.timestamps + "], \"scores\": [" + series.scores +
         "], \"flagged\": [" + oldest_first(newest_first) + "], \"learning\": [" + names +
         "], \"step\": " + std::to_string(series.step) + omitted_member(omitted) + "}";
}

std::string anomaly_answer(SqliteDatabase& database, const PendingRows& queued,
                           int64_t range_seconds, double now,
                           const std::vector<std::string>& learning) {
  StoredAndQueuedRows rows(database, queued);
  return anomaly_answer(rows, range_seconds, now, learning);
}

std::string history_answer(SqliteDatabase& database, int64_t range_seconds, double now) {
  StoredRows rows(database);
  return history_answer(rows, range_seconds, now);
}

std::string last_results_answer(SqliteDatabase& database, size_t count) {
  StoredRows rows(database);
  return last_results_answer(rows, count);
}

std::vector<StoredInference> last_inferences(SqliteDatabase& database, size_t count) {
  StoredRows rows(database);
  std::vector<StoredInference> found;
  rows.results(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), count,
               [&](const ResultRow& row) {
                 found.push_back({row.time, parse_json(row.body)});
                 return true;
               });
  std::reverse(found.begin(), found.end());
  return found;
}

StoredPoints points_between(SqliteDatabase& database, int64_t from, int64_t to, size_t most) {
  StoredPoints found;
  if (from >= to || most == 0) {
    return found;
  }
  constexpr int64_t kNoReading = std::numeric_limits<int64_t>::max();
  const int64_t oldest_reading =
      database.integer_of("SELECT ifnull(min(second), 9223372036854775807) FROM readings");
  // The minutes whose start lies in [from, min(to, oldest_reading)).
  const int64_t minutes_until = std::min(to, oldest_reading);
  if (from < minutes_until) {
    const int64_t first_minute = from / 60 + (from % 60 > 0 ? 1 : 0);
    const int64_t last_minute = (minutes_until - 1) / 60;
    if (first_minute <= last_minute) {
      read_minutes(database, first_minute, last_minute, [&](const MinuteRow& row) {
        if (found.minutes.empty() || found.minutes.back().minute != row.minute) {
          if (found.minutes.size() == most) {
            return false;
          }
          found.minutes.push_back({row.minute, {}});
        }
        if (!row.name.empty() && row.figures.count > 0) {
          found.minutes.back().means.set(row.name, Json(row.figures.mean()));
        }
        return true;
      });
    }
  }
  if (found.minutes.size() == most || oldest_reading == kNoReading) {
    return found;
  }
  const size_t readings_most = most - found.minutes.size();
  read_readings(database, std::max(from, oldest_reading), to - 1, 1, [&](const ReadingRow& row) {
    try {
      Json reading = parse_json(row.body);
      if (reading.is_object()) {
        found.readings.push_back({row.time, std::move(reading.as_object())});
      }
    } catch (const JsonParseError&) {
      // Written by this program as JSON; a damaged row is no reading.
    }
    return found.readings.size() < readings_most;
  });
  return found;
}

}  // namespace zarvo
