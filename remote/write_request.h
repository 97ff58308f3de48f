// The body of a Prometheus remote write request: a WriteRequest protocol
// buffer, compressed with snappy's block format.
//
// The message is small and fixed, so it is written by hand rather than by a
// protocol buffer compiler at build time:
//   WriteRequest { repeated TimeSeries timeseries = 1; }
//   TimeSeries   { repeated Label labels = 1; repeated Sample samples = 2; }
//   Label        { string name = 1; string value = 2; }
//   Sample       { double value = 1; int64 timestamp = 2; }  // ms since the epoch
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/metric_samples.h"

namespace zarvo {

struct Label {
  std::string name;
  std::string value;
  auto operator<=>(const Label&) const = default;
};

struct Sample {
  double value = 0;
  int64_t timestamp_ms = 0;
  bool operator==(const Sample&) const = default;
};

// One series: its labels, the metric's name among them as "__name__", and
// its samples, oldest first.
struct TimeSeries {
  std::vector<Label> labels;
  std::vector<Sample> samples;
};

// The labels of `sample`'s series: "__name__" with its name, then its own.
std::vector<Label> sample_series_labels(const MetricSample& sample);

// The WriteRequest of `series`, each series' labels sorted by name as the
// receiver requires (the caller's order does not matter). A series without
// samples is left out.
std::string encode_write_request(const std::vector<TimeSeries>& series);

// `data` in snappy's block format (not its framing format), as remote
// write's "Content-Encoding: snappy" means.
std::string snappy_compressed(std::string_view data);

}  // namespace zarvo
