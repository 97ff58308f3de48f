// The dashboard's answers, from the agent: the program's one DashboardApi.
// It owns the rules of the routes that change something (the key-and-service
// save, start at login, the settings view's save) and the wait for the
// history on disk while it is being opened.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/event.h"
#include "common/json.h"
#include "http/dashboard_api.h"
#include "http/metrics_text.h"

namespace zarvo {

class Agent;
class HistoryStore;

// What the program's own routes do beyond the agent, from the part of the
// program that owns the window and the stop. Either may be null: nothing.
struct ProgramControls {
  std::function<void()> quit;            // the orderly stop, as a signal asks for it
  std::function<void()> show_dashboard;  // the window to the front, or the browser
};

class AgentDashboard final : public DashboardApi {
 public:
  explicit AgentDashboard(std::shared_ptr<Agent> agent);

  // Hands the agent the history store opened at start-up (null: none could
  // be), once the server answers. Until then the history requests wait for
  // it, at most a few seconds, before they are answered from memory.
  void use_history_store(std::unique_ptr<HistoryStore> store);
  // With remote write on, its figures join the metrics. Before the server
  // starts; `figures` is called on the server thread and remote write's.
  void show_remote_write(std::function<MetricsSnapshot::RemoteWrite()> figures);
  // What quit and show do. Before the server starts (the show needs its URL).
  void use_program_controls(ProgramControls controls);

  std::string state_json() override;
  std::string history_json() override;
  std::string history_range_json(int64_t range_seconds) override;
  std::string history_csv(const HistoryWindow& window, CsvForm form) override;
  int64_t history_reach_seconds() override;
  std::string results_json() override;
  std::string anomalies_json(int64_t range_seconds) override;
  MetricsSnapshot metrics() override;
  std::string settings_json() override;
  std::string serial_ports_json() override;
  std::string alerts_json() override;
  std::string host_json() override;
  std::string network_json() override;
  void open_log_folder() override;
  std::string save_config(const JsonObject& body) override;
  std::string set_startup(const JsonObject& body) override;
  std::string change_settings(const JsonObject& body) override;
  std::string test_alert(const JsonObject& body) override;
  bool sampling_paused() override;
  void set_sampling_paused(bool paused) override;
  void quit() override;
  void show_dashboard() override;

 private:
  void wait_for_store() const;

  const std::shared_ptr<Agent> m_agent;
  ProgramControls m_controls;  // set before the server starts
  Event m_store_settled;  // set once the store is handed over, or none could be opened
  std::function<MetricsSnapshot::RemoteWrite()> m_remote_write;  // set before the server starts
};

// The rules of POST /api/config: the key is the member "api_key" and the
// service the member "service" (missing: the default service), each as text
// with white space removed at both ends; text is taken as it is, another
// value as its JSON text (12345, true), null as missing. An empty key is
// refused with {"ok": false, "error": "API key is required"} and nothing is
// saved; otherwise `save` is called with both and the answer is
// {"ok": true, "service": S, "restarted": true}, or {"ok": false, "error": R}
// when `save` returns the reason R of a refused save. As JSON text.
std::string config_save_answer(
    const JsonObject& body,
    const std::function<std::string(const std::string& key, const std::string& service)>& save);

// The rules of POST /api/startup: `set_enabled` is called with the truth of
// the member "enabled" (missing: false), and the answer is
// {"ok": true, "enabled": the member as received, or false}. As JSON text.
std::string startup_answer(const JsonObject& body, const std::function<void(bool)>& set_enabled);

}  // namespace zarvo
