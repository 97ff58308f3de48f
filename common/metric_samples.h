// Metrics as data: a list of samples, turned into Prometheus's text
// exposition format (version 0.0.4) by one writer. Kept as data so that
// other encoders (remote write) send the same series.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zarvo {

enum class MetricType { gauge, counter };

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

struct MetricSample {
  std::string name;
  MetricType type = MetricType::gauge;
  std::string help;  // the family's; read from the family's first sample
  MetricLabels labels;
  double value = 0;
  // An integer's text, written instead of `value` (then its nearest double)
  // so that it keeps all its digits and no point: "42", "18446744073709551615".
  // Empty for other values.
  std::string integer_text;
};

// Each family (samples of one name) once, where its first sample stands,
// with its HELP and TYPE lines and then all its samples in their order.
// Label values and HELP are escaped as the format wants; values are the
// shortest text that reads back as the same double, NaN, +Inf or -Inf,
// or the sample's integer_text.
std::string metric_samples_text(std::span<const MetricSample> samples);

}  // namespace zarvo
