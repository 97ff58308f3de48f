/*
 * Checks that metrics text can be read back into points, without starting a writer. The first test
 * renders a whole snapshot and compares the parsed series in order, the second parses hand-written
 * lines with special and malformed values, and the third renders a reading on its own.
 */
#include "app/remote_write_setup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "http/metrics_text.h"

namespace zarvo {
namespace {

// Flattens a point to name{label=value;} value, so that a mismatch can be read in the test output.
// Nothing is escaped here, and to_string prints six decimals, which is why 3 is expected as
// 3.000000.
std::string shown(const MetricPoint& point) {
  std::string out = point.name + "{";
  for (const Label& label : point.labels) {
    out += label.name + "=" + label.value + ";";
  }
  return out + "} " + std::to_string(point.value);
}

TEST(MetricPointsOfText, ReadsBackEverySeriesTheWriterWrote) {
  MetricsSnapshot snapshot;
  snapshot.version = "1.2.0";
  // The text format escapes the quote, the backslash and the line break in label values; all three
  // must come back unchanged.
  snapshot.service = Json("a \"quoted\"\\ service\nline");
  snapshot.backend = "psutil";
  snapshot.running = true;
  snapshot.inference_errors = 3;
  // The reading's keys change on the way: mem_used_mb 100 becomes 100 * 1048576 = 104857600 bytes,
  // and temp_cpu0 becomes a temperature with the label sensor=cpu0. The large byte count is below
  // 2^53, so a double holds it exactly.
  snapshot.latest_reading = JsonObject{{"cpu_percent", Json(12.5)},
                                       {"mem_used_mb", Json(100)},
                                       {"temp_cpu0", Json(41)},
                                       {"net_bytes_sent", Json(12345678901234)},
                                       {"host", Json("text is left out")}};
  std::vector<std::string> points;
  for (const MetricPoint& point : metric_points_of_text(metrics_text(snapshot))) {
    points.push_back(shown(point));
  }
  EXPECT_EQ(points, (std::vector<std::string>{
                        "zarvo_info{version=1.2.0;service=a \"quoted\"\\ service\nline;"
                        "backend=psutil;} 1.000000",
                        "zarvo_up{} 1.000000",
                        "zarvo_paused{} 0.000000",
                        "zarvo_buffer_size{} 0.000000",
                        "zarvo_seconds_until_next{} 0.000000",
                        "zarvo_inference_errors_total{} 3.000000",
                        "zarvo_cpu_percent{} 12.500000",
                        "zarvo_mem_used_bytes{} 104857600.000000",
                        "zarvo_temperature_celsius{sensor=cpu0;} 41.000000",
                        "zarvo_net_bytes_sent_total{} 12345678901234.000000",
                    }));
}

// Of the seven lines, the comment, the unterminated label and the name without a value give no
// point, which leaves a, b, c and f.
TEST(MetricPointsOfText, SpecialValuesAndBrokenLines) {
  const std::vector<MetricPoint> points = metric_points_of_text(
      "# HELP a x\na NaN\nb +Inf\nc{l=\"v\"} -Inf\nd{l=\"unterminated} 1\ne\nf 1e3\n");
  // Ends the test on a wrong count, since the lines below index up to 3.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_TRUE(std::isnan(points[0].value));
  EXPECT_EQ(points[1].value, HUGE_VAL);
  EXPECT_EQ(points[2].value, -HUGE_VAL);
  EXPECT_EQ(points[2].labels, (std::vector<Label>{{"l", "v"}}));
  EXPECT_EQ(points[3].name, "f");
  EXPECT_EQ(points[3].value, 1000);
}

// The snapshot's own series, such as zarvo_up, must not appear here.
TEST(MetricPointsOfText, AReadingAloneGivesItsSeriesOnly) {
  std::vector<std::string> names;
  for (const MetricPoint& point : metric_points_of_text(reading_metrics_text(
           JsonObject{{"cpu_percent", Json(1)}, {"ch0", Json(2)}}))) {
    names.push_back(point.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zarvo_cpu_percent", "zarvo_channel"}));
}

}  // namespace
}  // namespace zarvo
