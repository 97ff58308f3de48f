/*
 * Checks the metrics writer by comparing its whole output, so order, line ends and escapes all
 * count. One test covers the grouping of samples, the other escaping and the forms of values.
 */
#include "common/metric_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvo {
namespace {

TEST(MetricSamples, FamilyKeepsItsSamplesTogetherWhereItFirstStands) {
  // The second a_total sample comes after b and has empty help, so the expected text shows both
  // that it moves up to its family and that the first sample's help is used.
  const std::vector<MetricSample> samples = {
      {.name = "a_total", .type = MetricType::counter, .help = "A.", .labels = {{"x", "1"}}, .value = 1},
      {.name = "b", .type = MetricType::gauge, .help = "B.", .labels = {}, .value = 0.5},
      {.name = "a_total", .type = MetricType::counter, .help = "", .labels = {{"x", "2"}}, .value = 2},
  };
  EXPECT_EQ(metric_samples_text(samples),
            "# HELP a_total A.\n"
            "# TYPE a_total counter\n"
            "a_total{x=\"1\"} 1.0\n"
            "a_total{x=\"2\"} 2.0\n"
            "# HELP b B.\n"
            "# TYPE b gauge\n"
            "b 0.5\n");
}

TEST(MetricSamples, EscapesLabelValuesAndHelpAndWritesSpecialValuesAndIntegers) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last two samples hold the same double, the nearest to 18446744073709551615: without
  // integer_text its decimal exponent 19, being 16 or more, gives exponent notation; with it all
  // digits are kept.
  const std::vector<MetricSample> samples = {
      {.name = "m", .type = MetricType::gauge, .help = "back\\slash\nline", .labels = {{"path", "C:\\a \"b\"\nc"}}, .value = NAN},
      {.name = "m", .type = MetricType::gauge, .help = "", .labels = {{"path", "up"}}, .value = inf},
      {.name = "m", .type = MetricType::gauge, .help = "", .labels = {{"path", "down"}}, .value = -inf},
      {.name = "m", .type = MetricType::gauge, .help = "", .labels = {{"path", "big"}}, .value = 1.8446744073709552e19},
      {.name = "m", .type = MetricType::gauge, .help = "", .labels = {{"path", "exact"}}, .value = 1.8446744073709552e19,
       .integer_text = "18446744073709551615"},
  };
  EXPECT_EQ(metric_samples_text(samples),
            "# HELP m back\\\\slash\\nline\n"
            "# TYPE m gauge\n"
            "m{path=\"C:\\\\a \\\"b\\\"\\nc\"} NaN\n"
            "m{path=\"up\"} +Inf\n"
            "m{path=\"down\"} -Inf\n"
            "m{path=\"big\"} 1.8446744073709552e+19\n"
            "m{path=\"exact\"} 18446744073709551615\n");
}

}  // namespace
}  // namespace zarvo
