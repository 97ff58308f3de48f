/*
 * Checks how stored minutes and readings become remote write series, using a small replacement for
 * the /metrics samples. The cases cover readings alone, nothing at all, and minutes followed by a
 * reading. Each looks at the grouping by labels, the millisecond stamps, and the count and last
 * second that come with the series.
 */
#include "remote/stored_series.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// A stand-in for the reading series of /metrics: a gauge per number, the
// temperatures labelled by sensor.
std::vector<MetricSample> samples_of(const JsonObject& reading) {
  std::vector<MetricSample> samples;
  for (const auto& [key, value] : reading) {
    // Five characters are the length of "temp_", so "temp_cpu" becomes the sensor "cpu" and all
    // temperatures share one metric name.
    if (key.starts_with("temp_")) {
      samples.push_back({.name = "zarvo_temperature_celsius",
                         .labels = {{"sensor", key.substr(5)}},
                         .value = value.number_as_real()});
    } else {
      samples.push_back({.name = "zarvo_" + key, .value = value.number_as_real()});
    }
  }
  return samples;
}

TEST(StoredSeries, EachSeriesGathersItsSamplesAtTheReadingsTimes) {
  const std::vector<StoredReading> readings = {
      {1700000000.25, JsonObject{{"cpu_percent", Json(10)}, {"temp_cpu", Json(40)}}},
      {1700000001.999, JsonObject{{"temp_gpu", Json(55)}, {"cpu_percent", Json(11)}}},
      {1700000002.5, JsonObject{{"temp_cpu", Json(42)}}},
  };
  const StoredSeries stored = series_of_points({.readings = readings}, samples_of);
  EXPECT_EQ(stored.readings, 3u);
  // The newest reading is at 1700000002.5; the fraction is cut off.
  EXPECT_EQ(stored.last_second, 1700000002);
  // An assertion that ends the test, because the lines below index into the series.
  ASSERT_EQ(stored.series.size(), 3u);
  EXPECT_EQ(stored.series[0].labels, (std::vector<Label>{{"__name__", "zarvo_cpu_percent"}}));
  EXPECT_EQ(stored.series[0].samples,
            (std::vector<Sample>{{10, 1700000000250}, {11, 1700000001999}}));
  // Both temperatures have the same name, so only the sensor label keeps them in separate series.
  // The second reading has no temp_cpu and adds no sample here, leaving a gap rather than a zero.
  EXPECT_EQ(stored.series[1].labels,
            (std::vector<Label>{{"__name__", "zarvo_temperature_celsius"}, {"sensor", "cpu"}}));
  EXPECT_EQ(stored.series[1].samples,
            (std::vector<Sample>{{40, 1700000000250}, {42, 1700000002500}}));
  EXPECT_EQ(stored.series[2].labels,
            (std::vector<Label>{{"__name__", "zarvo_temperature_celsius"}, {"sensor", "gpu"}}));
}

TEST(StoredSeries, NoReadingsNoSeries) {
  const StoredSeries stored = series_of_points({}, samples_of);
  EXPECT_EQ(stored.readings, 0u);
  EXPECT_TRUE(stored.series.empty());
}

TEST(StoredSeries, MinutesBeyondTheReadingsComeFirstAsTheirMeansAtTheMinutesStart) {
  const int64_t minute = 28330000;  // 60 * minute is 1699800000
  const StoredPoints points{
      .minutes = {{minute, JsonObject{{"cpu_percent", Json(12.5)}, {"temp_cpu", Json(40.25)}}},
                  {minute + 1, JsonObject{{"cpu_percent", Json(13.0)}}}},
      .readings = {{1699800125.5, JsonObject{{"cpu_percent", Json(14)}}}},
  };
  const StoredSeries stored = series_of_points(points, samples_of);
  // Two minutes and one reading are counted together.
  EXPECT_EQ(stored.readings, 3u);
  EXPECT_EQ(stored.last_second, 1699800125);
  ASSERT_EQ(stored.series.size(), 2u);
  EXPECT_EQ(stored.series[0].labels, (std::vector<Label>{{"__name__", "zarvo_cpu_percent"}}));
  // The mean and the raw reading of cpu_percent land in one series because their labels are equal.
  // The second minute starts 60000 ms after the first, and the reading falls 5.5 s into the minute
  // after that.
  EXPECT_EQ(stored.series[0].samples,
            (std::vector<Sample>{{12.5, 1699800000000}, {13, 1699800060000}, {14, 1699800125500}}));
  EXPECT_EQ(stored.series[1].samples, (std::vector<Sample>{{40.25, 1699800000000}}));
  // Minutes alone: the last second of the newest minute, where the next batch takes up.
  EXPECT_EQ(series_of_points({.minutes = points.minutes}, samples_of).last_second, 1699800119);
}

}  // namespace
}  // namespace zarvo
