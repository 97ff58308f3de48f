#include "agent/local_metrics_worker.h"

#include <chrono>
#include <exception>

#include "agent/agent.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

using Seconds = std::chrono::duration<double>;

// The host's beat, and the wait after a round that failed.
constexpr Seconds kRoundPause{1.0};

}  // namespace

WorkerClock::duration wait_for_next_beat(WorkerClock::time_point& due,
                                         WorkerClock::duration interval,
                                         WorkerClock::time_point now) {
  due += interval;
  if (due <= now) {
    due = now;  // overran its beat: the next round at once, the beat anew from here
    return WorkerClock::duration::zero();
  }
  return due - now;
}

void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation) {
  WorkerClock::time_point due = WorkerClock::now();
  while (!agent->wait_while_paused(generation)) {
    if (WorkerClock::now() - due > kRoundPause) {
      due = WorkerClock::now();  // paused sampling held the rounds up: the beat starts anew
    }
    const std::shared_ptr<const AgentSettings> settings = agent->agent_settings();
    const bool from_backend = settings->sample_without_key;
    const bool serial = from_backend && settings->backend == SERIAL_BACKEND;
    bool collected = false;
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
      collected = true;
    } catch (const std::exception& error) {
      logger().error("Local collect: {}", error.what());
    } catch (...) {
      logger().error("Local collect: {}", "unknown failure");
    }
    // A failed round waits its second, as every worker does after a failure.
    if (!collected) {
      agent->pause_unless_stopped(kRoundPause);
      due = WorkerClock::now();
      continue;
    }
    const Seconds interval = from_backend ? Seconds(1.0 / settings->sample_hz) : kRoundPause;
    const WorkerClock::duration wait = wait_for_next_beat(
        due, std::chrono::duration_cast<WorkerClock::duration>(interval), WorkerClock::now());
    if (wait > WorkerClock::duration::zero()) {
      agent->pause_unless_stopped(wait);
    }
  }
}

}  // namespace zarvo
