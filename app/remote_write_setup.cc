/*
 * Builds the writer that sends metric samples to the configured address, or returns null when no
 * address is set. The settings become its options, and two callbacks become its source: one gives
 * the current samples, the other turns stored points into series.
 */
#include "app/remote_write_setup.h"

#include <chrono>
#include <optional>
#include <utility>

#include "agent/agent.h"
#include "common/address_redaction.h"
#include "common/log.h"
#include "http/metrics_text.h"
#include "inference/http_transport.h"
#include "remote/remote_labels.h"
#include "remote/stored_series.h"
#include "settings/agent_settings.h"

namespace zarvo {

std::shared_ptr<RemoteWriter> start_remote_write(const AgentSettings& settings,
                                                 std::shared_ptr<Agent> agent,
                                                 std::function<std::vector<MetricSample>()> live,
                                                 const std::filesystem::path& record_path) {
  if (settings.remote_write_url.empty()) {
    return nullptr;
  }
  RemoteWriteOptions options;
  options.url = settings.remote_write_url;
  options.interval = std::chrono::seconds(settings.remote_write_interval);
  options.labels = series_labels(local_host_name(), settings.remote_write_labels);
  options.token = settings.remote_write_token;
  options.backfill = std::chrono::hours(settings.remote_write_backfill_hours);
  options.record_path = record_path;
  RemoteWriteSource source;
  source.live = std::move(live);
  // The callback takes over this function's share of the agent, which keeps the agent alive for as
  // long as the callback exists; `agent` itself is empty from here on.
  source.stored = [agent = std::move(agent)](int64_t from, int64_t to,
                                             size_t most) -> std::optional<StoredSeries> {
    std::optional<StoredPoints> points = agent->stored_points(from, to, most);
    // No answer from the agent is passed on as nullopt, which stays distinct from an answer that
    // holds no points.
    if (!points) {
      return std::nullopt;
    }
    return series_of_points(*points, reading_metric_samples);
  };
  // The address may carry a password, so it is redacted before it reaches the log.
  logger().info("Remote write: every {} s to {}", settings.remote_write_interval,
                redact_address_passwords(settings.remote_write_url));
  return std::make_shared<RemoteWriter>(std::move(options), std::move(source),
                                        std::shared_ptr<HttpTransport>(make_https_transport()));
}

}  // namespace zarvo
