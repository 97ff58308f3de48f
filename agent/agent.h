// The agent as its threads share it: the state record the dashboard shows,
// the settings in force, the stop request, what the workers published over
// the last minutes and which worker is the current one.
//
// Nothing of it is reachable but through the functions below, grouped by the
// thread that may call them. Workers run on detached threads that are never
// waited for at exit; each holds a shared_ptr to its Agent, so the Agent
// outlives every worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/alert_watch.h"
#include "agent/event.h"
#include "agent/history.h"
#include "agent/inference_tally.h"
#include "agent/reading_history.h"
#include "agent/settings_store.h"
#include "anomaly/anomaly_monitor.h"
#include "common/json.h"
#include "common/mutex.h"

namespace zarvo {

class HistoryStore;

// The outside things the workers use, replaceable in tests.
struct AgentServices {
  // One host reading; throws with a description when it fails.
  std::function<JsonObject()> collect_host;
  // One reading of the serial instrument named by the settings.
  std::function<JsonObject(const AgentSettings& settings)> collect_serial;
  // The analysis of the newest reading (nullptr: none); the service's answer
  // or an error object, never an exception.
  std::function<Json(const std::string& api_url, const std::string& api_key, const Json& service,
                     const JsonObject* newest_reading)>
      send_inference;
  // The compute status; the service's answer or an error object.
  std::function<Json(const std::string& api_url, const std::string& api_key)> prewarm;
  // Shows a desktop notification (alert_watch.h); null: none are shown.
  DesktopNotify notify_desktop;
  // The same, waiting for the outcome ("Test now"); null: none are shown.
  DesktopNotifyWait notify_desktop_and_wait;
  // The top processes kept with an alert that fires (alert_watch.h); null: none.
  TopProcesses top_processes;

  // The services used by the program itself.
  static AgentServices real();
};

// What the main thread knows at start-up, before any other thread exists.
// (The empty initialisers let a caller name only the members it sets.)
struct AgentStart {
  Settings settings{};          // the settings in force
  std::string settings_path{};  // the settings file, where a save writes them
  // The file they came from when it is another (a --config file): the first
  // save starts from it. Empty: the settings file.
  std::string settings_source{};
  std::string log_path{};
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  // The state shows the two paths of `start`, and the api_url of its settings
  // until a worker publishes its own. No worker runs yet: see start_worker.
  static std::shared_ptr<Agent> create(AgentStart start,
                                       AgentServices services = AgentServices::real());

  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // --- The main thread and the signal watcher.

  // The program is stopping: every worker ends at its next test and
  // wait_for_stop returns. Idempotent; never undone.
  void request_stop() { m_stop.set(); }
  // Returns once a stop has been requested.
  void wait_for_stop() const { m_stop.wait(); }

  // --- Any thread (the status icon, the page): sampling paused and resumed.
  // While paused the workers take no reading and send nothing; the state's
  // `paused` says so. Not kept across a restart of the program. Both
  // idempotent; each change is logged.
  void pause_sampling() EXCLUDES(m_state_lock) { set_paused(true); }
  void resume_sampling() EXCLUDES(m_state_lock) { set_paused(false); }
  bool sampling_paused() const EXCLUDES(m_state_lock);

  // From now on published readings and results are also kept in `store`
  // (none: in memory only). At start-up, before the first worker.
  void use_history_store(std::unique_ptr<HistoryStore> store) EXCLUDES(m_history_lock);
  // Writes what the store has queued and closes it, once the server has
  // stopped; what workers publish after that stays in memory only.
  // Idempotent.
  void close_history_store() EXCLUDES(m_history_lock);

  // The anomaly detector's state is kept in `path` (agent_anomalies.cc):
  // restored from it now when it holds one, written to it at most once a
  // minute as readings are scored and by save_anomaly_state. At start-up,
  // before the first worker.
  void use_anomaly_state(std::filesystem::path path) EXCLUDES(m_anomaly_file_lock);
  // Writes the detector's state now; at the stop. Idempotent.
  void save_anomaly_state() EXCLUDES(m_anomaly_file_lock);

  // --- The server thread: what the dashboard shows...

  // The whole record, one consistent snapshot: as JSON text, or a copy.
  std::string state_json() const EXCLUDES(m_state_lock);
  AgentState state() const EXCLUDES(m_state_lock);
  // The history's answers (history.h): the last minutes' readings and
  // inference times, the history over the last `range_seconds` (JSON of GET
  // /api/history?range=), a window's CSV, how far back the history reaches
  // and the last inference results.
  std::string history_json() EXCLUDES(m_history_lock);
  std::string history_range_json(int64_t range_seconds) EXCLUDES(m_history_lock);
  std::string history_csv(const HistoryWindow& window, CsvForm form) EXCLUDES(m_history_lock);
  int64_t history_reach_seconds() EXCLUDES(m_history_lock);
  std::string recent_results_json() EXCLUDES(m_history_lock);
  // GET /api/anomalies?range=: the device's verdicts over the last
  // `range_seconds` at the history's resolution, from the history file
  // (History::anomalies_json) or without one from memory
  // (AnomalyTimeline::answer), with "enabled" (the local_detection setting)
  // and "threshold"; with local_detection off, enabled false and nothing in
  // the lists.
  std::string anomalies_json(int64_t range_seconds);
  // The verdict on the newest reading scored; none with local_detection off
  // or while every member of that reading is still learning.
  std::optional<ReadingVerdict> latest_anomaly() const;
  // --- The remote write thread: what its receiver missed
  // (History::stored_points).
  std::optional<StoredPoints> stored_points(int64_t from, int64_t to, size_t most)
      EXCLUDES(m_history_lock);
  // The published inference results; read-only, the workers add.
  const InferenceTally& inference_tally() const { return m_inference_tally; }
  // The alerts that fired lately, and a rule tested on the newest reading and
  // inference answer (AlertWatch::recent_alerts, test_rule).
  JsonObject recent_alerts() const { return m_alerts.recent_alerts(); }
  std::vector<std::string> holding_alerts() const { return m_alerts.holding_rules(); }
  JsonObject test_alert_rule(const JsonObject& body) const EXCLUDES(m_state_lock);

  // ...and the dashboard save (settings_save.cc). Applies `change` to a copy of
  // the settings and publishes the result, which it returns. Changes run one
  // at a time, so two at once cannot lose one; readers never wait for them.
  // The alert rules follow the settings published.
  std::shared_ptr<const Settings> change_settings(const std::function<void(Settings&)>& change);
  const std::string& settings_path() const { return m_settings_path; }
  // The file a save starts from: the one the settings in force came from
  // (the --config file, read at start-up instead of the settings file) until
  // a save has written the settings file, which holds them from then on.
  const std::string& save_base() const {
    return m_settings_written ? m_settings_path : m_settings_source;
  }
  void note_settings_written() { m_settings_written = true; }

  // --- Worker control (worker_control.cc): one current worker at a time.
  // Start and restart run one at a time, on any thread.

  // Chooses the worker that the current settings call for (the sampling and
  // inference worker with a usable key, else the local-metrics worker),
  // records the API key's masked form in the state and starts the worker on
  // a detached thread. Returns at once.
  void start_worker() EXCLUDES(m_control_mutex, m_state_lock);
  // Asks the current worker to end, waits for it at most 5 seconds, then
  // starts its successor as start_worker does.
  void restart_worker() EXCLUDES(m_control_mutex, m_state_lock);
  // Waits until the most recently started worker has ended, at most
  // `timeout`; returns whether it has. For an orderly test tear-down.
  bool wait_for_current_worker(std::chrono::duration<double> timeout) EXCLUDES(m_control_mutex);
  // A restart has asked the current worker to end and not yet started its
  // successor.
  bool restart_requested() const EXCLUDES(m_state_lock);

  // --- The workers; `generation` is the one their start gave them.

  const AgentServices& services() const { return m_services; }
  // The settings in force, an immutable snapshot: as the file has them, and
  // typed by the table of keys.
  std::shared_ptr<const Settings> settings() const { return m_settings.snapshot(); }
  std::shared_ptr<const AgentSettings> agent_settings() const { return m_settings.typed(); }

  // Runs `assign` on the state under the state lock, unless the worker of
  // `generation` has been superseded; returns whether it ran. Superseded
  // workers thereby write nothing more once their successor's start begins.
  // `assign` only assigns: it takes no lock and waits for nothing.
  bool publish(uint64_t generation, const std::function<void(AgentState&)>& assign)
      EXCLUDES(m_state_lock);
  // As publish, with `reading` as the latest reading; once published, the
  // reading joins the history at `unix_seconds`, its wall-clock time.
  bool publish_reading(uint64_t generation, double unix_seconds, const JsonObject& reading,
                       const std::function<void(AgentState&)>& assign) EXCLUDES(m_state_lock);
  // Publishes `answer` as the last inference; once published, it counts in the
  // history and in the tally, as an error when `failed`.
  bool publish_inference(uint64_t generation, Json answer, bool failed) EXCLUDES(m_state_lock);

  // Whether a worker of `generation` should end: a stop or restart request,
  // or a newer worker has been started.
  bool worker_should_stop(uint64_t generation) const EXCLUDES(m_state_lock);
  // The pause between rounds, cut short by a stop request; returns whether
  // one was made.
  bool pause_unless_stopped(std::chrono::duration<double> pause) const {
    return m_stop.wait_for(pause);
  }
  // While sampling is paused, waits until it is resumed or a stop or
  // restart is asked for; returns whether the worker should end.
  bool wait_while_paused(uint64_t generation) const EXCLUDES(m_state_lock);

 private:
  Agent(AgentStart start, AgentServices services);

  void set_paused(bool paused) EXCLUDES(m_state_lock);

  // The steps of a start, with the control mutex held.
  void start_worker_locked() REQUIRES(m_control_mutex) EXCLUDES(m_state_lock);

  const AgentServices m_services;
  const std::string m_settings_path;  // set at creation, so read without a lock
  const std::string m_settings_source;
  std::atomic<bool> m_settings_written{false};
  SettingsStore m_settings;
  Event m_stop;
  // What workers published over the last minutes, kept across restarts and
  // fed whichever history answers. Its own lock is never taken under the
  // state lock.
  const std::shared_ptr<ReadingHistory> m_memory = std::make_shared<ReadingHistory>();
  // The inference results workers published since start, for the metrics.
  InferenceTally m_inference_tally;
  // Fed with what was published, after the state lock is released.
  AlertWatch m_alerts;
  // Scores what the workers publish while local_detection is on; takes its
  // own lock, never under the state lock.
  AnomalyMonitor m_anomalies;
  // Scores the published reading, feeds the verdict to the alert rules and
  // a flagged spell to the history; saves the detector's state now and then
  // (agent_anomalies.cc). Gives the reading's score (kept in the history as
  // its kAnomalyScoreMember), or none while local_detection is off or every
  // member is still learning.
  std::optional<double> score_reading(double unix_seconds, const JsonObject& reading)
      EXCLUDES(m_anomaly_file_lock);
  void write_anomaly_state(double now) REQUIRES(m_anomaly_file_lock);
  // Where the detector's state is kept (empty: nowhere) and when it was last
  // written; taken by the worker that scores and by the stop, never under
  // another lock of the Agent.
  Mutex m_anomaly_file_lock;
  std::filesystem::path m_anomaly_state_path GUARDED_BY(m_anomaly_file_lock);
  double m_anomaly_saved_at GUARDED_BY(m_anomaly_file_lock) = 0;

  // The history that answers: the memory, or the disk store beside it
  // (agent_history.cc). Workers add under the lock (the store only queues,
  // never waiting on the disk), so none adds to a store being closed; readers
  // copy the pointer under it and read without it. Never taken under the
  // state lock.
  Mutex m_history_lock;
  std::shared_ptr<History> m_history GUARDED_BY(m_history_lock) = m_memory;
  std::shared_ptr<History> history() EXCLUDES(m_history_lock);
  void add_to_history(const JsonObject& reading, HistoryTime taken) EXCLUDES(m_history_lock);
  void add_to_history(const Json& result, HistoryTime published) EXCLUDES(m_history_lock);
  void add_spell_to_history(double first_time, const JsonObject& spell) EXCLUDES(m_history_lock);

  // The next three are read and written only under m_state_lock. It is held
  // for the assignments of one update or to write the record out, never
  // during a collection, a request or a wait, and no lock is taken under it.
  mutable Mutex m_state_lock;
  AgentState m_state GUARDED_BY(m_state_lock);
  uint64_t m_generation GUARDED_BY(m_state_lock) = 0;
  // Set by a restart, cleared by the start of the successor.
  bool m_restart_requested GUARDED_BY(m_state_lock) = false;

  // Taken before m_state_lock, never under it.
  Mutex m_control_mutex;
  // Set when the worker started last has ended.
  std::shared_ptr<Event> m_worker_finished GUARDED_BY(m_control_mutex);
};

}  // namespace zarvo
