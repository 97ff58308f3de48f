#include "store/history_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"
#include "store/csv_text.h"
#include "store/flat_members.h"
#include "store/minute_aggregates.h"
#include "store/history_rows.h"

namespace zarvo {

namespace {

// Room for the answer's names and punctuation around its lists.
constexpr size_t kAnswerFrame = 256;

// The seconds and minutes a range covers: the range ends at `now` and
// reaches back `range` seconds.
struct Window {
  int64_t range = 0;
  double now = 0.0;
  int64_t first_second = 0;
  int64_t last_second = 0;
  int64_t first_minute = 0;
  int64_t last_minute = 0;

  bool raw() const { return range <= kLongestRawRange.count(); }
  double start() const { return now - static_cast<double>(range); }
};

Window window_of(int64_t range_seconds, double now) {
  Window window;
  window.range = std::clamp<int64_t>(range_seconds, 1, kLongestRange.count());
  window.now = now;
  window.last_second = static_cast<int64_t>(std::floor(now));
  window.first_second = window.last_second - window.range + 1;
  window.last_minute = minute_of(now);
  window.first_minute = minute_of(window.start());
  return window;
}

int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

int64_t ceil_ratio(double numerator, double denominator) {
  return static_cast<int64_t>(std::ceil(numerator / denominator));
}

std::string number_text(double value) { return to_json_text(Json(value)); }

void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) {
    list += ", ";
  }
  list += item;
}

// The points of the readings, as the texts of the answer's lists.
struct Series {
  int64_t step = 1;  // seconds
  bool buckets = false;
  std::string timestamps;
  std::string readings;
  std::string lows;
  std::string highs;

  size_t bytes() const { return timestamps.size() + readings.size() + lows.size() + highs.size(); }
};

// Every reading, or with a step above 1 the first of each stretch of `step`
// seconds.
Series raw_series(SqliteDatabase& database, const Window& window, int64_t step) {
  Series series;
  series.step = step;
  read_readings(database, window.first_second, window.last_second, step,
                [&](const ReadingRow& row) {
                  append_item(series.timestamps, number_text(row.time));
                  append_item(series.readings, row.body);
                  return true;
                });
  return series;
}

// The combined figures of the minutes of one bucket, by member order, which
// orders the members as the history first saw them.
struct Bucket {
  int64_t index;  // the bucket's start in units of its size since the epoch
  std::map<int64_t, MinuteSummary> members;
};

// The buckets of `bucket_minutes` minutes of the window that have any
// figures, oldest first, and the members' names by member order.
struct Buckets {
  std::vector<Bucket> buckets;
  std::unordered_map<int64_t, std::string> names;
};

Buckets buckets_of(SqliteDatabase& database, const Window& window, int64_t bucket_minutes) {
  Buckets found;
  read_minutes(database, window.first_minute, window.last_minute, [&](const MinuteRow& row) {
    const int64_t index = floor_div(row.minute, bucket_minutes);
    if (found.buckets.empty() || found.buckets.back().index != index) {
      found.buckets.push_back({index, {}});
    }
    found.buckets.back().members[row.member].merge(row.figures);
    if (!found.names.contains(row.member)) {
      found.names.emplace(row.member, row.name);
    }
    return true;
  });
  return found;
}

// Buckets `factor` times as large. Since a bucket's index counts its size
// from the epoch, the larger ones stay aligned to multiples of their size.
std::vector<Bucket> merged(const std::vector<Bucket>& buckets, int64_t factor) {
  std::vector<Bucket> larger;
  for (const Bucket& bucket : buckets) {
    const int64_t index = floor_div(bucket.index, factor);
    if (larger.empty() || larger.back().index != index) {
      larger.push_back({index, {}});
    }
    for (const auto& [member, figures] : bucket.members) {
      larger.back().members[member].merge(figures);
    }
  }
  return larger;
}

Series bucket_series(const std::vector<Bucket>& buckets, int64_t bucket_minutes,
                     const std::unordered_map<int64_t, std::string>& json_names) {
  Series series;
  series.step = bucket_minutes * 60;
  series.buckets = true;
  std::string means;
  std::string lows;
  std::string highs;
  for (const Bucket& bucket : buckets) {
    for (const auto& [member, figures] : bucket.members) {
      const std::string& name = json_names.at(member);
      const double mean = figures.total / static_cast<double>(figures.count);
      append_item(means, name + number_text(mean));
      append_item(lows, name + number_text(figures.low));
      append_item(highs, name + number_text(figures.high));
    }
    append_item(series.timestamps, number_text(static_cast<double>(bucket.index * series.step)));
    append_item(series.readings, "{" + means + "}");
    append_item(series.lows, "{" + lows + "}");
    append_item(series.highs, "{" + highs + "}");
    means.clear();
    lows.clear();
    highs.clear();
  }
  return series;
}

// The series of the window within `budget` bytes: the smallest step that
// fits, estimated from the text at the plain step.
Series series_within(SqliteDatabase& database, const Window& window, size_t budget) {
  const double limit = static_cast<double>(budget);
  if (window.raw()) {
    int64_t step = 1;
    Series series = raw_series(database, window, step);
    while (series.bytes() > budget) {
      step = std::max(step + 1, ceil_ratio(static_cast<double>(step * series.bytes()), limit));
      series = raw_series(database, window, step);
    }
    return series;
  }
  const int64_t bucket = bucket_minutes_for(window.first_minute, window.last_minute);
  const Buckets found = buckets_of(database, window, bucket);
  std::unordered_map<int64_t, std::string> json_names;
  for (const auto& [member, name] : found.names) {
    json_names.emplace(member, to_json_text(Json(name)) + ": ");
  }
  int64_t factor = 1;
  Series series = bucket_series(found.buckets, bucket, json_names);
  while (series.bytes() > budget) {
    factor = std::max(factor + 1, ceil_ratio(static_cast<double>(factor * series.bytes()), limit));
    series = bucket_series(merged(found.buckets, factor), bucket * factor, json_names);
  }
  return series;
}

// The times of the newest inferences of the window, oldest first.
std::string inference_times(SqliteDatabase& database, const Window& window) {
  const std::vector<double> times =
      result_times(database, window.start(), window.now, kMostInferenceTimes);
  std::string list;
  for (auto time = times.rbegin(); time != times.rend(); ++time) {
    append_item(list, number_text(*time));
  }
  return list;
}

// The newest inference results of the window, oldest first, as
// {"time": t, "result": {...}} items.
std::string results(SqliteDatabase& database, const Window& window) {
  std::vector<std::string> items;
  size_t bytes = 0;
  read_results(database, window.start(), window.now, kMostResults, [&](const ResultRow& row) {
    std::string item =
        "{\"time\": " + number_text(row.time) + ", \"result\": " + std::string(row.body) + "}";
    bytes += item.size() + 2;
    if (bytes > kResultsLimit) {
      return false;
    }
    items.push_back(std::move(item));
    return true;
  });
  std::string list;
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    append_item(list, *item);
  }
  return list;
}

}  // namespace

int64_t bucket_minutes_for(int64_t first_minute, int64_t last_minute) {
  const int64_t most = static_cast<int64_t>(kMostPoints);
  int64_t bucket = std::max<int64_t>(1, (last_minute - first_minute + most) / most);
  while (floor_div(last_minute, bucket) - floor_div(first_minute, bucket) + 1 > most) {
    ++bucket;
  }
  return bucket;
}

std::string history_answer(SqliteDatabase& database, int64_t range_seconds, double now) {
  const Window window = window_of(range_seconds, now);
  const std::string times = inference_times(database, window);
  const std::string result_list = results(database, window);
  const size_t taken = times.size() + result_list.size() + kAnswerFrame;
  const Series series = series_within(database, window, kAnswerLimit - taken);

  std::string text =
      "{\"timestamps\": [" + series.timestamps + "], \"readings\": [" + series.readings + "]";
  if (series.buckets) {
    text += ", \"readings_min\": [" + series.lows + "], \"readings_max\": [" + series.highs + "]";
  }
  text += ", \"inferences\": [" + times + "], \"results\": [" + result_list +
          "], \"step\": " + std::to_string(series.step) + "}";
  return text;
}

std::string history_csv(SqliteDatabase& database, int64_t range_seconds, double now) {
  const Window window = window_of(range_seconds, now);
  CsvTable table;
  CsvTable::Cells cells;
  if (window.raw()) {
    read_readings(database, window.first_second, window.last_second, 1,
                  [&](const ReadingRow& row) {
                    const Json reading = parse_json(row.body);
                    cells.clear();
                    for_each_flat_member(reading.as_object(),
                                         [&](const std::string& name, const Json& value) {
                                           cells.emplace_back(name, csv_value(value));
                                         });
                    table.add_row(row.time, cells);
                    return true;
                  });
    return table.text();
  }
  const Buckets minutes = buckets_of(database, window, 1);
  for (const Bucket& minute : minutes.buckets) {
    cells.clear();
    for (const auto& [member, figures] : minute.members) {
      cells.emplace_back(minutes.names.at(member),
                         number_text(figures.total / static_cast<double>(figures.count)));
    }
    table.add_row(static_cast<double>(minute.index * 60), cells);
  }
  return table.text();
}

std::vector<StoredInference> last_inferences(SqliteDatabase& database, size_t count) {
  std::vector<StoredInference> found;
  read_results(database, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
               count, [&](const ResultRow& row) {
                 found.push_back({row.time, parse_json(row.body)});
                 return true;
               });
  std::reverse(found.begin(), found.end());
  return found;
}

}  // namespace zarvo
