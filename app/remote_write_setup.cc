#include "app/remote_write_setup.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "agent/agent.h"
#include "common/address_redaction.h"
#include "common/decimal_double.h"
#include "common/log.h"
#include "http/metrics_text.h"
#include "inference/https_transport.h"
#include "remote/remote_labels.h"
#include "remote/stored_series.h"
#include "settings/agent_settings.h"

namespace zarvo {

namespace {

// A label value as the writer escapes it: \\, \" and \n.
bool read_label_value(std::string_view line, size_t& at, std::string& value) {
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\' && at + 1 < line.size()) {
      const char next = line[++at];
      value += next == 'n' ? '\n' : next;
    } else {
      value += c;
    }
  }
  return false;
}

std::optional<double> read_value(std::string_view text) {
  if (text == "NaN") {
    return std::nan("");
  }
  if (text == "+Inf" || text == "-Inf") {
    return text[0] == '+' ? HUGE_VAL : -HUGE_VAL;
  }
  return read_decimal_double(text);
}

}  // namespace

std::vector<MetricPoint> metric_points_of_text(std::string_view text) {
  std::vector<MetricPoint> points;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') {
      continue;
    }
    MetricPoint point;
    size_t at = line.find_first_of("{ ");
    if (at == std::string_view::npos) {
      continue;
    }
    point.name = line.substr(0, at);
    bool whole = true;
    if (line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        const size_t equals = line.find("=\"", at);
        if (equals == std::string_view::npos) {
          whole = false;
          break;
        }
        Label label{std::string(line.substr(at, equals - at)), {}};
        at = equals + 2;
        if (!read_label_value(line, at, label.value)) {
          whole = false;
          break;
        }
        point.labels.push_back(std::move(label));
        if (at < line.size() && line[at] == ',') {
          ++at;
        }
      }
      ++at;  // past '}'
    }
    const std::optional<double> value =
        at < line.size() ? read_value(line.substr(at + 1)) : std::nullopt;
    if (whole && value) {
      point.value = *value;
      points.push_back(std::move(point));
    }
  }
  return points;
}

std::shared_ptr<RemoteWriter> start_remote_write(const AgentSettings& settings,
                                                 std::shared_ptr<Agent> agent,
                                                 std::function<std::string()> metrics_text) {
  if (settings.remote_write_url.empty()) {
    return nullptr;
  }
  RemoteWriteOptions options;
  options.url = settings.remote_write_url;
  options.interval = std::chrono::seconds(settings.remote_write_interval);
  options.labels = series_labels(local_host_name(), settings.remote_write_labels);
  options.token = settings.remote_write_token;
  options.backfill = std::chrono::hours(settings.remote_write_backfill_hours);
  RemoteWriteSource source;
  source.live = [metrics_text = std::move(metrics_text)] {
    return metric_points_of_text(metrics_text());
  };
  source.stored = [agent = std::move(agent)](int64_t from, int64_t to, size_t most) {
    return series_of_readings(agent->stored_readings(from, to, most),
                              [](const JsonObject& reading) {
                                return metric_points_of_text(reading_metrics_text(reading));
                              });
  };
  logger().info("Remote write: every {} s to {}", settings.remote_write_interval,
                redact_address_passwords(settings.remote_write_url));
  return std::make_shared<RemoteWriter>(std::move(options), std::move(source),
                                        std::shared_ptr<HttpTransport>(make_https_transport()));
}

}  // namespace zarvo
