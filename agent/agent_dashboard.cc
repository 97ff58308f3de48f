#include "agent/agent_dashboard.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/agent.h"
#include "agent/settings_change.h"
#include "agent/settings_save.h"
#include "collectors/host_activity.h"
#include "collectors/host_sampler.h"
#include "collectors/node_metrics.h"
#include "collectors/serial_port_list.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/utf8.h"
#include "desktop/log_folder.h"
#include "desktop/login_item.h"
#include "settings/settings_defaults.h"
#include "store/history_store.h"

namespace zarvo {

namespace {

// How long a history request made while the store is being opened waits for
// it before it is answered from memory.
constexpr std::chrono::seconds kStoreOpenWait{2};

// A member as text with white space removed at both ends. Text is taken as
// it is; another value stands as its JSON text (12345, true), null as absent.
std::optional<std::string> trimmed_text_member(const JsonObject& body, std::string_view name) {
  const Json* value = body.find(name);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  const std::string text = value->is_text() ? value->as_text() : to_json_text(*value);
  return std::string(trim_unicode_whitespace(text));
}

// The host's figures for /metrics; none when the system does not give its
// processor times (the rest of the metrics still answer).
std::vector<MetricSample> node_samples() {
  try {
    return node_metric_samples(platform_host_sampler().snapshot());
  } catch (const std::exception& error) {
    logger().warn("No node figures in the metrics: {}", error.what());
    return {};
  }
}

}  // namespace

std::string config_save_answer(
    const JsonObject& body,
    const std::function<std::string(const std::string& key, const std::string& service)>& save) {
  const std::string key = trimmed_text_member(body, "api_key").value_or("");
  const std::string service =
      trimmed_text_member(body, "service").value_or(std::string(DEFAULT_SERVICE));
  if (key.empty()) {
    return to_json_text(JsonObject{{"ok", false}, {"error", "API key is required"}});
  }
  if (const std::string refused = save(key, service); !refused.empty()) {
    return to_json_text(JsonObject{{"ok", false}, {"error", refused}});
  }
  return to_json_text(JsonObject{{"ok", true}, {"service", service}, {"restarted", true}});
}

std::string startup_answer(const JsonObject& body, const std::function<void(bool)>& set_enabled) {
  const Json* enabled = body.find("enabled");
  const Json echoed = enabled != nullptr ? *enabled : Json(false);
  set_enabled(is_truthy(echoed));
  return to_json_text(JsonObject{{"ok", true}, {"enabled", echoed}});
}

AgentDashboard::AgentDashboard(std::shared_ptr<Agent> agent) : m_agent(std::move(agent)) {}

void AgentDashboard::use_history_store(std::unique_ptr<HistoryStore> store) {
  m_agent->use_history_store(std::move(store));
  m_store_settled.set();
}

void AgentDashboard::wait_for_store() const { m_store_settled.wait_for(kStoreOpenWait); }

std::string AgentDashboard::state_json() { return m_agent->state_json(); }

std::string AgentDashboard::history_json() { return m_agent->history_json(); }

std::string AgentDashboard::history_range_json(int64_t range_seconds) {
  wait_for_store();
  return m_agent->history_range_json(range_seconds);
}

std::string AgentDashboard::history_csv(const HistoryWindow& window, CsvForm form) {
  wait_for_store();
  return m_agent->history_csv(window, form);
}

int64_t AgentDashboard::history_reach_seconds() {
  wait_for_store();
  return m_agent->history_reach_seconds();
}

std::string AgentDashboard::results_json() {
  wait_for_store();
  return m_agent->recent_results_json();
}

std::string AgentDashboard::anomalies_json(int64_t range_seconds) {
  return m_agent->anomalies_json(range_seconds);
}

MetricsSnapshot AgentDashboard::metrics() {
  AgentState state = m_agent->state();
  const InferenceTally& tally = m_agent->inference_tally();
  MetricsSnapshot snapshot{.version = std::move(state.agent_version),
                         .service = std::move(state.service),
                         .backend = std::move(state.backend),
                         .running = state.running,
                         .paused = state.paused,
                         .buffer_size = state.buffer_size,
                         .seconds_until_next = state.seconds_until_next,
                         .latest_reading = std::move(state.latest_reading),
                         .inference_errors = tally.errors(),
                         .last_inference_time = tally.last_time(),
                         .remote_write = m_remote_write ? std::optional(m_remote_write())
                                                        : std::nullopt,
                         .node_samples = node_samples()};
  if (const std::optional<ReadingVerdict> verdict = m_agent->latest_anomaly()) {
    snapshot.anomaly_score = verdict->score;
    snapshot.anomaly_flagged = verdict->flagged;
    for (const MemberAnomaly& member : verdict->members) {
      snapshot.anomaly_members.push_back({member.name, member.score, member.flagged});
    }
  }
  return snapshot;
}

void AgentDashboard::show_remote_write(std::function<MetricsSnapshot::RemoteWrite()> figures) {
  m_remote_write = std::move(figures);
}

void AgentDashboard::use_program_controls(ProgramControls controls) {
  m_controls = std::move(controls);
}

std::string AgentDashboard::settings_json() {
  return to_json_text(settings_answer(*m_agent->settings(), startup_enabled()));
}

std::string AgentDashboard::serial_ports_json() {
  const std::string configured = m_agent->agent_settings()->serial_port;
  return to_json_text(
      serial_ports_answer(list_serial_ports(), configured, serial_port_exists(configured)));
}

std::string AgentDashboard::alerts_json() { return to_json_text(m_agent->recent_alerts()); }

std::string AgentDashboard::host_json() {
  return to_json_text(platform_host_sampler().activity());
}

std::string AgentDashboard::network_json() {
  return to_json_text(interface_totals(platform_host_sampler().interfaces()));
}

void AgentDashboard::open_log_folder() { zarvo::open_log_folder(get_log_folder()); }

bool AgentDashboard::sampling_paused() { return m_agent->sampling_paused(); }

void AgentDashboard::set_sampling_paused(bool paused) {
  paused ? m_agent->pause_sampling() : m_agent->resume_sampling();
}

void AgentDashboard::quit() {
  if (m_controls.quit) {
    m_controls.quit();
  }
}

void AgentDashboard::show_dashboard() {
  if (m_controls.show_dashboard) {
    m_controls.show_dashboard();
  }
}

std::string AgentDashboard::save_config(const JsonObject& body) {
  return config_save_answer(body, [this](const std::string& key, const std::string& service) {
    return save_api_settings(m_agent, key, service);
  });
}

std::string AgentDashboard::set_startup(const JsonObject& body) {
  return startup_answer(body, [](bool enabled) { set_startup_enabled(enabled); });
}

std::string AgentDashboard::change_settings(const JsonObject& body) {
  return to_json_text(change_settings_from_page(m_agent, body, startup_enabled()));
}

std::string AgentDashboard::test_alert(const JsonObject& body) {
  return to_json_text(m_agent->test_alert_rule(body));
}

}  // namespace zarvo
