#include "agent/sampling_worker.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "common/utf8.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr Seconds kFailedRoundPause{1.0};
constexpr size_t kLoggedAnswerLength = 200;

// The backends this worker can sample, by exact name.
enum class Backend { host, serial };

std::optional<Backend> find_backend(const Json& name) {
  if (name.is_text() && name.as_text() == HOST_BACKEND) {
    return Backend::host;
  }
  if (name.is_text() && name.as_text() == SERIAL_BACKEND) {
    return Backend::serial;
  }
  return std::nullopt;
}

struct WorkerSettings {
  std::string api_key;
  std::string api_url;
  Json service;
  double sample_hz = static_cast<double>(DEFAULT_SAMPLE_HZ);
  int64_t infer_interval = DEFAULT_INFER_INTERVAL;
  Json backend;
};

// Reads the worker's settings in their fixed order. A number that cannot be
// used is logged and replaced by its default; returns nullopt when the
// worker cannot run at all.
std::optional<WorkerSettings> read_settings(const Settings& settings) {
  WorkerSettings out;
  out.api_key = api_key_text(settings.find("api_key"));

  const Json api_url = setting_or(settings, "api_url", Json(DEFAULT_API_URL));
  if (!api_url.is_text()) {
    logger().error("Invalid api_url {}: it must be text; the agent does not start",
                   to_json_text(api_url));
    return std::nullopt;
  }
  out.api_url = api_url.as_text();
  while (!out.api_url.empty() && out.api_url.back() == '/') {
    out.api_url.pop_back();
  }

  out.service = setting_or(settings, "service", Json(DEFAULT_SERVICE));

  const Json sample_hz = setting_or(settings, "sample_hz", Json(DEFAULT_SAMPLE_HZ));
  std::optional<double> hz = setting_to_real(sample_hz);
  if (hz && std::isfinite(*hz) && *hz > 0) {
    out.sample_hz = *hz;
  } else {
    logger().error("Invalid sample_hz {}: using the default {}", to_json_text(sample_hz),
                   DEFAULT_SAMPLE_HZ);
  }

  const Json infer_interval = setting_or(settings, "infer_interval", Json(DEFAULT_INFER_INTERVAL));
  if (std::optional<int64_t> interval = setting_to_integer(infer_interval)) {
    out.infer_interval = *interval;
  } else {
    logger().error("Invalid infer_interval {}: using the default {}", to_json_text(infer_interval),
                   DEFAULT_INFER_INTERVAL);
  }

  out.backend = setting_or(settings, "backend", Json(DEFAULT_BACKEND));
  return out;
}

bool is_error_result(const Json& answer) {
  return answer.is_object() && answer.as_object().contains("error");
}

std::string logged_answer(const Json& answer) {
  return first_code_points(to_json_text(answer), kLoggedAnswerLength);
}

int64_t seconds_left(int64_t infer_interval, double elapsed) {
  const double left = std::trunc(static_cast<double>(infer_interval) - elapsed);
  if (!(left > 0)) {
    return 0;
  }
  return left >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(left);
}

// Only the newest reading is ever sent, so the buffer keeps the count of
// readings since the last inference and the newest one, not every reading.
struct ReadingBuffer {
  int64_t count = 0;
  JsonObject newest;  // with its "_ts"

  bool empty() const { return count == 0; }
  void append(JsonObject reading) {
    ++count;
    newest = std::move(reading);
  }
  void clear() {
    count = 0;
    newest = JsonObject();
  }
};

}  // namespace

void agent_thread(const std::shared_ptr<Agent>& agent, uint64_t generation,
                  std::shared_ptr<const Settings> settings) {
  std::optional<WorkerSettings> config = read_settings(*settings);
  if (!config) {
    return;
  }
  const std::optional<Backend> backend = find_backend(config->backend);
  if (!backend) {
    logger().error("Unknown backend '{}'", setting_to_text(config->backend));
    return;
  }
  const std::string backend_name = config->backend.as_text();
  const Seconds sample_interval{1.0 / config->sample_hz};
  const AgentServices& services = agent->services();

  ReadingBuffer buffer;
  Clock::time_point last_infer = Clock::now();

  agent->publish(generation, [&](AgentState& state) {
    state.running = true;
    state.service = config->service;
    state.backend = backend_name;
    state.infer_interval = config->infer_interval;
    state.api_url = config->api_url;
    state.has_api_key = true;
    state.last_inference = nullptr;
  });
  logger().info("Agent: {} / {} / {}s", setting_to_text(config->service), backend_name,
                config->infer_interval);

  if (!config->api_key.empty()) {
    Json status = services.prewarm(config->api_url, config->api_key);
    if (!is_error_result(status)) {
      logger().info("Compute: {}", logged_answer(status));
    }
  }

  while (!agent->wait_while_paused(generation)) {
    const Clock::time_point round_start = Clock::now();
    try {
      JsonObject reading = *backend == Backend::serial ? services.collect_serial(*agent->settings())
                                                       : services.collect_host();
      const JsonObject published = reading;
      const double taken = unix_seconds_now();
      reading.set("_ts", taken);
      buffer.append(std::move(reading));

      const double elapsed = Seconds(Clock::now() - last_infer).count();
      std::string timestamp = utc_timestamp_now();
      agent->publish_reading(generation, taken, published, [&](AgentState& state) {
        state.seconds_until_next = seconds_left(config->infer_interval, elapsed);
        state.buffer_size = buffer.count;
        state.timestamp = std::move(timestamp);
      });

      if (elapsed >= static_cast<double>(config->infer_interval) && !buffer.empty() &&
          !config->api_key.empty()) {
        logger().info("Sending {} readings...", buffer.count);
        Json answer = services.send_inference(config->api_url, config->api_key, config->service,
                                              &buffer.newest);
        const bool failed = is_error_result(answer);
        if (!failed) {
          logger().info("OK: {}", logged_answer(answer));
        }
        agent->publish_inference(generation, std::move(answer), failed);
        buffer.clear();
        last_infer = Clock::now();
      }

      const Seconds spent = Clock::now() - round_start;
      if (spent < sample_interval) {
        agent->pause_unless_stopped(sample_interval - spent);
      }
    } catch (const std::exception& failure) {
      logger().error("Collection error: {}", failure.what());
      agent->pause_unless_stopped(kFailedRoundPause);
    } catch (...) {
      logger().error("Collection error: {}", "unknown failure");
      agent->pause_unless_stopped(kFailedRoundPause);
    }
  }

  agent->publish(generation, [](AgentState& state) { state.running = false; });
  if (!buffer.empty() && !config->api_key.empty()) {
    services.send_inference(config->api_url, config->api_key, config->service, &buffer.newest);
  }
  logger().info("Agent thread stopped.");
}

}  // namespace zarvo
