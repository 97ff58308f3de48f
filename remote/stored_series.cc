#include "remote/stored_series.h"

#include <cmath>
#include <map>
#include <utility>

namespace zarvo {

StoredSeries series_of_readings(const std::vector<StoredReading>& readings,
                                const ReadingSamples& samples_of) {
  StoredSeries stored;
  // A series' place in stored.series by its labels, __name__ first.
  std::map<std::vector<Label>, size_t> places;
  for (const StoredReading& reading : readings) {
    const auto time_ms = static_cast<int64_t>(std::floor(reading.time * 1000));
    for (const MetricSample& sample : samples_of(reading.reading)) {
      std::vector<Label> labels = sample_series_labels(sample);
      auto [place, added] = places.try_emplace(labels, stored.series.size());
      if (added) {
        stored.series.push_back({std::move(labels), {}});
      }
      stored.series[place->second].samples.push_back({sample.value, time_ms});
    }
    stored.readings += 1;
    stored.last_second = static_cast<int64_t>(std::floor(reading.time));
  }
  return stored;
}

}  // namespace zarvo
