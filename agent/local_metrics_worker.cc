/*
 * Runs the worker's loop for one generation: each round reads the host, stamps it with the time
 * and hands reading and state change to the Agent in one call. A failed round is logged and the
 * loop goes on.
 */
#include "agent/local_metrics_worker.h"

#include <chrono>
#include <exception>

#include "agent/agent.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

constexpr std::chrono::seconds kRoundPause{1};

}  // namespace

void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation) {
  while (!agent->wait_while_paused(generation)) {
    try {
      const JsonObject reading = agent->services().collect_host();
      Json service = agent->agent_settings()->service;
      std::string timestamp = utc_timestamp_now();
      const double taken = unix_seconds_now();
      agent->publish_reading(generation, taken, reading, [&](AgentState& state) {
        state.running = true;
        state.service = std::move(service);
        state.backend = HOST_BACKEND;
        state.timestamp = std::move(timestamp);
        state.has_api_key = false;
      });
    } catch (const std::exception& error) {
      logger().error("Local collect: {}", error.what());
    } catch (...) {
      logger().error("Local collect: {}", "unknown failure");
    }
    // Reached after a failed round too, so a host reading that keeps failing is retried after a
    // pause and not in a tight loop.
    agent->pause_unless_stopped(kRoundPause);
  }
}

}  // namespace zarvo
