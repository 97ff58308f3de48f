#include "store/history_query.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "common/json_text.h"
#include "store/csv_text.h"
#include "store/flat_members.h"
#include "store/minute_aggregates.h"
#include "store/sqlite_database.h"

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

// Every stored reading of the window, or with a step above 1 the first of
// each stretch of `step` seconds.
Series raw_series(SqliteDatabase& database, const Window& window, int64_t step) {
  Series series;
  series.step = step;
  SqliteStatement rows(database,
                       "SELECT second, time, body FROM readings WHERE second BETWEEN ?1 AND ?2 "
                       "ORDER BY second");
  rows.bind(1, window.first_second).bind(2, window.last_second);
  bool first = true;
  int64_t last_stretch = 0;
  while (rows.step()) {
    const int64_t stretch = floor_div(rows.integer(0), step);
    if (!first && stretch == last_stretch) {
      continue;
    }
    first = false;
    last_stretch = stretch;
    append_item(series.timestamps, number_text(rows.real(1)));
    append_item(series.readings, rows.text(2));
  }
  return series;
}

struct BucketMember {
  std::string name;
  MinuteSummary figures;
};

// Calls `visit` with the start time and the combined figures of each bucket
// of `bucket_minutes` minutes that has any, oldest first, its members in the
// order in which the history first saw them.
void for_each_bucket(
    SqliteDatabase& database, const Window& window, int64_t bucket_minutes,
    const std::function<void(double start, const std::vector<BucketMember>& members)>& visit) {
  SqliteStatement rows(database,
                       "SELECT minute / ?1 AS bucket, name, min(low), sum(total), sum(count), "
                       "max(high) FROM minutes JOIN members ON members.id = minutes.member "
                       "WHERE minute BETWEEN ?2 AND ?3 GROUP BY bucket, member "
                       "ORDER BY bucket, member");
  rows.bind(1, bucket_minutes).bind(2, window.first_minute).bind(3, window.last_minute);
  std::vector<BucketMember> members;
  int64_t bucket = 0;
  const auto finish_bucket = [&] {
    if (!members.empty()) {
      visit(static_cast<double>(bucket * bucket_minutes * 60), members);
      members.clear();
    }
  };
  while (rows.step()) {
    if (rows.integer(0) != bucket) {
      finish_bucket();
      bucket = rows.integer(0);
    }
    MinuteSummary figures;
    figures.low = rows.real(2);
    figures.total = rows.real(3);
    figures.count = rows.integer(4);
    figures.high = rows.real(5);
    members.push_back({std::string(rows.text(1)), figures});
  }
  finish_bucket();
}

Series bucket_series(SqliteDatabase& database, const Window& window, int64_t bucket_minutes) {
  Series series;
  series.step = bucket_minutes * 60;
  series.buckets = true;
  std::string means;
  std::string lows;
  std::string highs;
  for_each_bucket(database, window, bucket_minutes,
                  [&](double start, const std::vector<BucketMember>& members) {
                    for (const BucketMember& member : members) {
                      const std::string name = to_json_text(Json(member.name)) + ": ";
                      const MinuteSummary& figures = member.figures;
                      append_item(means, name + number_text(figures.total /
                                                            static_cast<double>(figures.count)));
                      append_item(lows, name + number_text(figures.low));
                      append_item(highs, name + number_text(figures.high));
                    }
                    append_item(series.timestamps, number_text(start));
                    append_item(series.readings, "{" + means + "}");
                    append_item(series.lows, "{" + lows + "}");
                    append_item(series.highs, "{" + highs + "}");
                    means.clear();
                    lows.clear();
                    highs.clear();
                  });
  return series;
}

// The series of the window within `budget` bytes: the smallest step that
// fits, estimated first and raised while the text is still too long.
Series series_within(SqliteDatabase& database, const Window& window, size_t budget) {
  const double limit = static_cast<double>(budget);
  if (window.raw()) {
    SqliteStatement size(database,
                         "SELECT count(*), total(length(body)) FROM readings "
                         "WHERE second BETWEEN ?1 AND ?2");
    size.bind(1, window.first_second).bind(2, window.last_second);
    size.step();
    // Each point also takes its time stamp (about 18 bytes) and separators.
    const double estimate = size.real(1) + 24.0 * static_cast<double>(size.integer(0));
    size.run();
    int64_t step = std::max<int64_t>(1, ceil_ratio(estimate, limit));
    Series series = raw_series(database, window, step);
    while (series.bytes() > budget) {
      step = std::max(step + 1, ceil_ratio(static_cast<double>(step * series.bytes()), limit));
      series = raw_series(database, window, step);
    }
    return series;
  }
  int64_t bucket = bucket_minutes_for(window.first_minute, window.last_minute);
  Series series = bucket_series(database, window, bucket);
  while (series.bytes() > budget) {
    bucket = std::max(bucket + 1, ceil_ratio(static_cast<double>(bucket * series.bytes()), limit));
    series = bucket_series(database, window, bucket);
  }
  return series;
}

// The times of the newest inferences of the window, oldest first.
std::string inference_times(SqliteDatabase& database, const Window& window) {
  SqliteStatement rows(database,
                       "SELECT time FROM inferences WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC, id DESC LIMIT ?3");
  rows.bind(1, window.start())
      .bind(2, window.now)
      .bind(3, static_cast<int64_t>(kMostInferenceTimes));
  std::vector<double> times;
  while (rows.step()) {
    times.push_back(rows.real(0));
  }
  std::string list;
  for (auto time = times.rbegin(); time != times.rend(); ++time) {
    append_item(list, number_text(*time));
  }
  return list;
}

// The newest inference results of the window, oldest first, as
// {"time": t, "result": {...}} items.
std::string results(SqliteDatabase& database, const Window& window) {
  SqliteStatement rows(database,
                       "SELECT time, body FROM inferences WHERE time > ?1 AND time <= ?2 "
                       "ORDER BY time DESC, id DESC LIMIT ?3");
  rows.bind(1, window.start()).bind(2, window.now).bind(3, static_cast<int64_t>(kMostResults));
  std::vector<std::string> items;
  size_t bytes = 0;
  while (rows.step()) {
    std::string item = "{\"time\": " + number_text(rows.real(0)) +
                       ", \"result\": " + std::string(rows.text(1)) + "}";
    bytes += item.size() + 2;
    if (bytes > kResultsLimit) {
      rows.run();
      break;
    }
    items.push_back(std::move(item));
  }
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
    SqliteStatement rows(database,
                         "SELECT time, body FROM readings WHERE second BETWEEN ?1 AND ?2 "
                         "ORDER BY second");
    rows.bind(1, window.first_second).bind(2, window.last_second);
    while (rows.step()) {
      const Json reading = parse_json(rows.text(1));
      cells.clear();
      for_each_flat_member(reading.as_object(), [&](const std::string& name, const Json& value) {
        cells.emplace_back(name, csv_value(value));
      });
      table.add_row(rows.real(0), cells);
    }
    return table.text();
  }
  for_each_bucket(database, window, 1, [&](double start, const std::vector<BucketMember>& members) {
    cells.clear();
    for (const BucketMember& member : members) {
      const double mean = member.figures.total / static_cast<double>(member.figures.count);
      cells.emplace_back(member.name, number_text(mean));
    }
    table.add_row(start, cells);
  });
  return table.text();
}

std::vector<StoredInference> last_inferences(SqliteDatabase& database, size_t count) {
  SqliteStatement rows(database,
                       "SELECT time, body FROM inferences ORDER BY time DESC, id DESC LIMIT ?1");
  rows.bind(1, static_cast<int64_t>(count));
  std::vector<StoredInference> found;
  while (rows.step()) {
    found.push_back({rows.real(0), parse_json(rows.text(1))});
  }
  std::reverse(found.begin(), found.end());
  return found;
}

}  // namespace zarvo
