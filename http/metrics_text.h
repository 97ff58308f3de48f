// The agent's state as Prometheus metrics: the text exposition format,
// version 0.0.4, that GET /metrics serves for a Prometheus server to scrape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/metric_samples.h"

namespace zarvo {

// The Content-Type of the text built by metrics_text.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// What the metrics show: the agent state's members that have a metric, and
// the inference figures the state record does not hold.
// (The empty initialisers let a caller name only the members it sets.)
struct MetricsSnapshot {
  std::string version{};
  Json service{};  // the settings' value: text as it is, anything else as its JSON text
  std::string backend{};
  bool running = false;
  bool paused = false;  // sampling paused from the status icon or the page
  int64_t buffer_size = 0;
  int64_t seconds_until_next = 0;
  JsonObject latest_reading{};
  // Inference results since start that were error objects.
  int64_t inference_errors = 0;
  // Unix time of the newest inference result; none before the first.
  std::optional<double> last_inference_time{};
  // The device's own verdict on the newest reading: its anomaly score and
  // flag, and each scored member's; none while local detection is off or
  // every member still learns.
  struct MemberAnomaly {
    std::string member{};
    double score = 0;
    bool flagged = false;
  };
  std::optional<double> anomaly_score{};
  bool anomaly_flagged = false;
  std::vector<MemberAnomaly> anomaly_members{};
  // Remote write, while it is on.
  struct RemoteWrite {
    uint64_t samples = 0;   // taken by the receiver
    uint64_t failures = 0;  // requests that failed, each attempt
    std::optional<double> last_success_time{};
  };
  std::optional<RemoteWrite> remote_write{};
  // The host's figures under node_exporter's names (collectors/node_metrics.h).
  std::vector<MetricSample> node_samples{};
};

// The metrics of `snapshot` as samples, a family's help and type given with
// each of its samples:
//   zarvo_info{version,service,backend} 1, zarvo_up, zarvo_paused, zarvo_buffer_size,
//   zarvo_seconds_until_next, zarvo_inference_errors_total, with remote write
//   on zarvo_remote_write_samples_total, zarvo_remote_write_failures_total
//   and, after its first success, zarvo_remote_write_last_success_timestamp_seconds,
//   and, once there
//   has been a result, zarvo_last_inference_timestamp_seconds; with a
//   verdict, zarvo_anomaly_score and zarvo_anomaly_flag, the reading's
//   without labels and each member's with {member="<name>"};
//   every number of the latest reading as the gauge zarvo_<member>, the
//   name reduced to [a-zA-Z0-9_], with these exceptions:
//   - the network byte totals are the counters zarvo_net_bytes_sent_total
//     and zarvo_net_bytes_recv_total;
//   - members in other than base units are converted: mem_used_mb to
//     zarvo_mem_used_bytes, disk_read_ms and disk_write_ms to
//     zarvo_disk_read_seconds and zarvo_disk_write_seconds, and
//     battery_secs_left is named zarvo_battery_seconds_left;
//   - temperatures "temp_<sensor>" are zarvo_temperature_celsius
//     {sensor="<sensor>"}, serial channels "chN" zarvo_channel{channel="chN"}.
// Text, booleans and other non-numbers of the reading are left out, as is a
// member whose metric name is already taken. Integers keep their integer
// text. After them the node samples; their names never start with zarvo_, so
// neither takes the other's. Pure: no clock, no lock.
std::vector<MetricSample> metric_samples(const MetricsSnapshot& snapshot);

// The text of metric_samples(snapshot), by the one sample writer
// (metric_samples.h): what GET /metrics serves.
std::string metrics_text(const MetricsSnapshot& snapshot);

// The samples that metric_samples gives for `reading` as the latest reading,
// alone: what the history on disk holds of a moment. Pure.
std::vector<MetricSample> reading_metric_samples(const JsonObject& reading);

}  // namespace zarvo
