#include "agent/local_metrics_worker.h"

#include <chrono>
#include <exception>

#include "agent/agent.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr Seconds kRoundPause{1.0};

}  // namespace

void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation) {
  while (!agent->wait_while_paused(generation)) {
    const Clock::time_point round_start = Clock::now();
    const std::shared_ptr<const AgentSettings> settings = agent->agent_settings();
    const bool from_backend = settings->sample_without_key;
    const bool serial = from_backend && settings->backend == SERIAL_BACKEND;
    try {
      const JsonObject reading =
          serial ? agent->services().collect_serial(*settings) : agent->services().collect_host();
      Json service = settings->service;
      std::string timestamp = utc_timestamp_now();
      const double taken = unix_seconds_now();
      agent->publish_reading(generation, taken, reading, [&](AgentState& state) {
        state.running = true;
        state.service = std::move(service);
        state.backend = serial ? SERIAL_BACKEND : HOST_BACKEND;
        state.timestamp = std::move(timestamp);
        state.has_api_key = false;
      });
    } catch (const std::exception& error) {
      logger().error("Local collect: {}", error.what());
    } catch (...) {
      logger().error("Local collect: {}", "unknown failure");
    }
    // The host alone pauses a second after each reading; a backend is read
    // at its rate, the reading's own time counted in.
    const Seconds spent = Clock::now() - round_start;
    const Seconds interval{1.0 / settings->sample_hz};
    if (!from_backend) {
      agent->pause_unless_stopped(kRoundPause);
    } else if (spent < interval) {
      agent->pause_unless_stopped(interval - spent);
    }
  }
}

}  // namespace zarvo
