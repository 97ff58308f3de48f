/*
 * Regroups stored points by label set: a map remembers each set's index in the result, and one
 * lambda appends the samples of minutes and readings alike.
 */
#include "remote/stored_series.h"

#include <cmath>
#include <map>
#include <utility>

namespace zarvo {

StoredSeries series_of_points(const StoredPoints& points, const ReadingSamples& samples_of) {
  StoredSeries stored;
  // A series' place in stored.series by its labels, __name__ first.
  std::map<std::vector<Label>, size_t> places;
  const auto add = [&](const JsonObject& values, int64_t time_ms) {
    for (const MetricSample& sample : samples_of(values)) {
      std::vector<Label> labels = sample_series_labels(sample);
      // The key is a copy of the labels, which leaves the original free to be moved into the new
      // series.
      auto [place, added] = places.try_emplace(labels, stored.series.size());
      if (added) {
        stored.series.push_back({std::move(labels), {}});
      }
      stored.series[place->second].samples.push_back({sample.value, time_ms});
    }
    stored.readings += 1;
  };
  // Minutes go first because they are the older points; last_second ends as the last one written.
  for (const StoredMinute& minute : points.minutes) {
    add(minute.means, minute.minute * 60 * 1000);
    stored.last_second = minute.minute * 60 + 59;
  }
  for (const StoredReading& reading : points.readings) {
    add(reading.reading, static_cast<int64_t>(std::floor(reading.time * 1000)));
    stored.last_second = static_cast<int64_t>(std::floor(reading.time));
  }
  return stored;
}

}  // namespace zarvo
