/*
 * Joins the outside services, the settings, the alert rules and the anomaly detector into one
 * Agent, and passes what workers produce on to them. A worker's result first goes through publish,
 * which checks the worker's generation and changes the state under the state lock. Only when that
 * succeeds do the alerts, the anomaly scoring, the history and the tally get it, after the lock is
 * released. Workers find out that they should end by asking worker_should_stop between steps, or
 * wait_while_paused, which also holds them while sampling is paused.
 */
#include "agent/agent.h"

#include "collectors/host_activity.h"
#include "collectors/host_collector.h"
#include "collectors/host_sampler.h"
#include "collectors/serial_collector.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "inference/inference_client.h"
#include "notify/desktop_notifier.h"

namespace zarvo {

namespace {

// How many processes by CPU and by memory an alert keeps.
constexpr size_t kAlertProcesses = 5;
// How long "Test now" waits for the desktop to take its notification.
constexpr std::chrono::milliseconds kTestNotifyWait{2000};

}  // namespace

AgentServices AgentServices::real() {
  AgentServices services;
  services.collect_host = [] { return collect_psutil(); };
  services.collect_serial = [](const AgentSettings& settings) {
    // Qualified because inside AgentServices the plain name finds the data member collect_serial,
    // not the free function.
    return zarvo::collect_serial(settings);
  };
  services.send_inference = [](const std::string& api_url, const std::string& api_key,
                               const Json& service, const JsonObject* newest_reading) {
    return zarvo::send_inference(api_url, api_key, service, newest_reading);
  };
  services.prewarm = [](const std::string& api_url, const std::string& api_key) {
    return zarvo::prewarm(api_url, api_key);
  };
  // Shared by every copy of the services; its thread starts at the first notification.
  std::shared_ptr<DesktopNotifier> notifier = make_desktop_notifier();
  // The capture is by value, so the notifier lives as long as any copy of either function does.
  services.notify_desktop = [notifier](std::string_view title, std::string_view body) {
    notifier->notify(title, body);
  };
  services.notify_desktop_and_wait = [notifier](std::string_view title, std::string_view body) {
    return notifier->notify_and_wait(title, body, kTestNotifyWait);
  };
  services.top_processes = [] {
    return top_processes_brief(platform_host_sampler().activity(), kAlertProcesses);
  };
  return services;
}

std::shared_ptr<Agent> Agent::create(AgentStart start, AgentServices services) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Agent>(new Agent(std::move(start), std::move(services)));
}

// Members are initialised in the order the class declares them, and several rely on it:
// m_settings_source falls back on the finished m_settings_path, m_alerts reads m_services because
// the parameter has been moved from, and m_anomalies reads m_settings.
Agent::Agent(AgentStart start, AgentServices services)
    : m_services(std::move(services)),
      m_settings_path(std::move(start.settings_path)),
      m_settings_source(start.settings_source.empty() ? m_settings_path
                                                      : std::move(start.settings_source)),
      m_settings(std::move(start.settings)),
      m_alerts(m_services.notify_desktop, m_services.top_processes,
               m_services.notify_desktop_and_wait),
      m_anomalies(m_settings.typed()->anomaly_threshold) {
  m_alerts.set_rules_from(*m_settings.snapshot());
  m_state.log_path = std::move(start.log_path);
  m_state.config_path = m_settings_path;
  m_state.api_url = m_settings.typed()->api_url_as_written;
}

std::shared_ptr<const Settings> Agent::change_settings(
    const std::function<void(Settings&)>& change) {
  std::shared_ptr<const Settings> changed = m_settings.update(change);
  m_alerts.set_rules_from(*changed);
  return changed;
}

JsonObject Agent::test_alert_rule(const JsonObject& body) const {
  // A copy, so the rule is tested without holding the state lock.
  const AgentState now = state();
  return m_alerts.test_rule(body, now.latest_reading, now.last_inference, m_anomalies.latest(),
                            AlertClock::now());
}

std::string Agent::state_json() const {
  MutexLock lock(m_state_lock);
  return agent_state_json_text(m_state);
}

AgentState Agent::state() const {
  MutexLock lock(m_state_lock);
  return m_state;
}

bool Agent::publish(uint64_t generation, const std::function<void(AgentState&)>& assign) {
  MutexLock lock(m_state_lock);
  // Checked under the same lock as the assignment, so no successor can take over between the two.
  // With m_generation at 4, a worker of generation 3 gets false and the state stays untouched.
  if (generation != m_generation) {
    return false;
  }
  assign(m_state);
  return true;
}

bool Agent::publish_reading(uint64_t generation, double unix_seconds, const JsonObject& reading,
                            const std::function<void(AgentState&)>& assign) {
  const bool published = publish(generation, [&](AgentState& state) {
    // Set in the same locked step as the caller's assignments, so no snapshot shows one without
    // the other.
    state.latest_reading = reading;
    assign(state);
  });
  if (published) {
    const HistoryTime taken{unix_seconds, std::chrono::steady_clock::now()};
    // The alert rules get the reading before its verdict, which score_reading feeds them next.
    m_alerts.add_reading(reading, AlertClock::now());
    // The history keeps the reading's score beside its members: the CSV's
    // column, the per-minute figures for history_days.
    if (const std::optional<double> score = score_reading(unix_seconds, reading);
        score && !reading.contains(kAnomalyScoreMember)) {
      // Only the history's copy gains the score; the published latest_reading stays as it was
      // collected. A reading that already carries the member is still scored, but is stored
      // unchanged.
      JsonObject kept = reading;
      kept.set(kAnomalyScoreMember, *score);
      add_to_history(kept, taken);
    } else {
      add_to_history(reading, taken);
    }
  }
  return published;
}

bool Agent::publish_inference(uint64_t generation, Json answer, bool failed) {
  // The answer is copied into the state because the alerts and the history still need it below.
  if (!publish(generation, [&](AgentState& state) { state.last_inference = answer; })) {
    return false;
  }
  m_alerts.add_inference(answer, AlertClock::now());
  // Taken once, so the history and the tally date the result alike.
  const HistoryTime published = HistoryTime::now();
  add_to_history(answer, published);
  m_inference_tally.add(published.unix_seconds, failed);
  return true;
}

bool Agent::worker_should_stop(uint64_t generation) const {
  if (m_stop.is_set()) {
    return true;
  }
  MutexLock lock(m_state_lock);
  // The flag ends the current worker before it has a successor. Once the successor's start has
  // cleared it, the differing generation keeps the old worker ending.
  return m_restart_requested || generation != m_generation;
}

void Agent::set_paused(bool paused) {
  {
    // Comparing and setting under one lock makes two simultaneous pauses log once; the block
    // releases it before logging.
    MutexLock lock(m_state_lock);
    if (m_state.paused == paused) {
      return;
    }
    m_state.paused = paused;
  }
  logger().info(paused ? "Sampling paused" : "Sampling resumed");
}

bool Agent::sampling_paused() const {
  MutexLock lock(m_state_lock);
  return m_state.paused;
}

bool Agent::wait_while_paused(uint64_t generation) const {
  // A resume is seen within this time; the stop at once.
  constexpr std::chrono::milliseconds kResumeCheck{100};
  while (sampling_paused()) {
    if (pause_unless_stopped(kResumeCheck) || worker_should_stop(generation)) {
      return true;
    }
  }
  // Also reached when sampling was never paused, so a caller needs no separate stop test.
  return worker_should_stop(generation);
}

bool Agent::restart_requested() const {
  MutexLock lock(m_state_lock);
  return m_restart_requested;
}

}  // namespace zarvo
