/*
 * Runs one sampling worker from its start checks to its final send. Each round collects a reading,
 * publishes it with a countdown and, once the interval has passed, sends the newest reading and
 * publishes the answer. The buffer and the time of the last inference are local to the worker's
 * own function. What other threads see goes through the agent, and every such publication carries
 * the generation the worker was started with.
 */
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

std::optional<Backend> find_backend(const std::string& name) {
  if (name == HOST_BACKEND) {
    return Backend::host;
  }
  if (name == SERIAL_BACKEND) {
    return Backend::serial;
  }
  return std::nullopt;
}

bool is_error_result(const Json& answer) {
  return answer.is_object() && answer.as_object().contains("error");
}

std::string logged_answer(const Json& answer) {
  return first_code_points(to_json_text(answer), kLoggedAnswerLength);
}

// Whole seconds until the next inference, cut toward zero and never negative: interval 300 with
// 0.4 elapsed gives 299.6 and so 299, while interval 2 with 2.5 elapsed gives 0.
int64_t seconds_left(int64_t infer_interval, double elapsed) {
  const double left = std::trunc(static_cast<double>(infer_interval) - elapsed);
  // Written as a negated comparison so that a NaN also ends up as 0.
  if (!(left > 0)) {
    return 0;
  }
  // Casting a double beyond the int64_t range is undefined behaviour, so values near the maximum
  // of about 9.22e18 are replaced by it before the cast.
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
                  std::shared_ptr<const AgentSettings> settings) {
  if (const RefusedSetting* api_url = settings->refusal("api_url")) {
    logger().error("Invalid api_url {}: it {}; the agent does not start",
                   to_json_text(api_url->value), api_url->rule);
    return;
  }
  const std::optional<Backend> backend = find_backend(settings->backend);
  if (!backend) {
    logger().error("Unknown backend '{}'", settings->backend);
    return;
  }
  const std::string& backend_name = settings->backend;
  // The time from one round's start to the next: 50 Hz gives 0.02 s. The division needs a
  // sample_hz above zero.
  const Seconds sample_interval{1.0 / settings->sample_hz};
  const AgentServices& services = agent->services();

  ReadingBuffer buffer;
  // The first interval counts from the worker's start, so with 300 seconds configured nothing is
  // sent in the first five minutes.
  Clock::time_point last_infer = Clock::now();

  agent->publish(generation, [&](AgentState& state) {
    state.running = true;
    state.service = settings->service;
    state.backend = backend_name;
    state.infer_interval = settings->infer_interval;
    state.api_url = settings->api_url;
    state.has_api_key = true;
    state.last_inference = nullptr;
  });
  logger().info("Agent: {} / {} / {}s", setting_to_text(settings->service), backend_name,
                settings->infer_interval);

  // Runs before the first round, so sampling begins only after the prewarm has returned. An error
  // answer does not stop the worker.
  if (!settings->api_key.empty()) {
    Json status = services.prewarm(settings->api_url, settings->api_key);
    if (!is_error_result(status)) {
      logger().info("Compute: {}", logged_answer(status));
    }
  }

  while (!agent->wait_while_paused(generation)) {
    const Clock::time_point round_start = Clock::now();
    try {
      JsonObject reading = *backend == Backend::serial
                               ? services.collect_serial(*agent->agent_settings())
                               : services.collect_host();
      // Copied before "_ts" is added: the published reading lacks the stamp, and the buffered one
      // that is sent has it.
      const JsonObject published = reading;
      const double taken = unix_seconds_now();
      reading.set("_ts", taken);
      buffer.append(std::move(reading));

      // Measured once for both the countdown and the send test. At 299.5 of 300 seconds the
      // countdown already shows 0, but the send waits for a later round.
      const double elapsed = Seconds(Clock::now() - last_infer).count();
      std::string timestamp = utc_timestamp_now();
      agent->publish_reading(generation, taken, published, [&](AgentState& state) {
        state.seconds_until_next = seconds_left(settings->infer_interval, elapsed);
        state.buffer_size = buffer.count;
        state.timestamp = std::move(timestamp);
      });

      if (elapsed >= static_cast<double>(settings->infer_interval) && !buffer.empty() &&
          !settings->api_key.empty()) {
        logger().info("Sending {} readings...", buffer.count);
        Json answer = services.send_inference(settings->api_url, settings->api_key,
                                              settings->service, &buffer.newest);
        const bool failed = is_error_result(answer);
        if (!failed) {
          logger().info("OK: {}", logged_answer(answer));
        }
        // An error answer also empties the buffer and restarts the interval, so it is not retried
        // early. If the send throws instead, neither happens, and the next round tries again with
        // a newer reading.
        agent->publish_inference(generation, std::move(answer), failed);
        buffer.clear();
        last_infer = Clock::now();
      }

      // The time spent includes a send. A round of 5 ms at 50 Hz pauses for 15 ms; one that
      // overruns its interval starts the next at once, without catching up.
      const Seconds spent = Clock::now() - round_start;
      if (spent < sample_interval) {
        agent->pause_unless_stopped(sample_interval - spent);
      }
    } catch (const std::exception& failure) {
      logger().error("Collection error: {}", failure.what());
      // Keeps a collector that fails immediately from spinning the loop and flooding the log.
      agent->pause_unless_stopped(kFailedRoundPause);
    } catch (...) {
      logger().error("Collection error: {}", "unknown failure");
      agent->pause_unless_stopped(kFailedRoundPause);
    }
  }

  agent->publish(generation, [](AgentState& state) { state.running = false; });
  // Readings taken since the last inference get one closing send, whatever the interval says. Its
  // answer is dropped.
  if (!buffer.empty() && !settings->api_key.empty()) {
    services.send_inference(settings->api_url, settings->api_key, settings->service,
                            &buffer.newest);
  }
  logger().info("Agent thread stopped.");
}

}  // namespace zarvo
