// What the agent shares between threads: the state record and its lock, the
// two stop requests, the current settings and worker control.
//
// Workers run on detached threads that are never waited for at exit; each
// holds a shared_ptr to its Agent, so the Agent outlives every worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "agent/config_store.h"
#include "agent/event.h"
#include "agent/inference_tally.h"
#include "common/mutex.h"
#include "agent/reading_history.h"
#include "common/json.h"

namespace zarvo {

// The outside things the workers use, replaceable in tests.
struct AgentServices {
  // One host reading; throws with a description when it fails.
  std::function<JsonObject()> collect_host;
  // One reading of the serial instrument named by the settings.
  std::function<JsonObject(const Settings& settings)> collect_serial;
  // The analysis of the newest reading (nullptr: none); the service's answer
  // or an error object, never an exception.
  std::function<Json(const std::string& api_url, const std::string& api_key, const Json& service,
                     const JsonObject* newest_reading)>
      send_inference;
  // The compute status; the service's answer or an error object.
  std::function<Json(const std::string& api_url, const std::string& api_key)> prewarm;

  // The services used by the program itself.
  static AgentServices real();
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  static std::shared_ptr<Agent> create(AgentServices services = AgentServices::real());

  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Everything below state_lock is read and written only under it. It is
  // held for the assignments of one update or to write the record out, never
  // during a collection, a request or a wait, and no lock is taken under it.
  Mutex state_lock;
  AgentState agent_state GUARDED_BY(state_lock);

  // The program is stopping: set once, never cleared.
  Event shutdown_event;
  // The current worker must end: set by a restart, cleared by the next start.
  Event agent_restart_event;

  ConfigStore current_config;
  // What workers published over the last minutes, kept across restarts.
  ReadingHistory history;
  // The inference results workers published since start, for the metrics.
  InferenceTally inference_tally;
  // Set once at start-up, before the server thread exists; only read after.
  std::string current_config_path;

  const AgentServices& services() const { return m_services; }

  // The whole record as JSON text, one consistent snapshot.
  std::string state_json() EXCLUDES(state_lock);
  // The whole record as a JSON object, one consistent snapshot.
  Json state_snapshot() EXCLUDES(state_lock);

  // Runs `assign` on the state under state_lock, unless the worker of
  // `generation` has been superseded; returns whether it ran. Superseded
  // workers thereby write nothing more once their successor's start begins.
  bool publish(uint64_t generation, const std::function<void(AgentState&)>& assign)
      EXCLUDES(state_lock);
  // Whether a worker of `generation` should end: a stop or restart request,
  // or a newer worker has been started.
  bool worker_should_stop(uint64_t generation) EXCLUDES(state_lock);

  // Worker control; see worker_control.cc.
  friend void start_agent(const std::shared_ptr<Agent>& agent);
  friend void restart_agent(const std::shared_ptr<Agent>& agent);
  friend bool wait_for_current_worker(const std::shared_ptr<Agent>& agent,
                                      std::chrono::duration<double> timeout);

 private:
  explicit Agent(AgentServices services);

  // The steps of a start, with m_control_mutex held.
  void start_worker_locked();

  AgentServices m_services;
  uint64_t m_generation GUARDED_BY(state_lock) = 0;

  // Start and restart run one at a time.
  std::mutex m_control_mutex;
  // Set when the worker started last has ended; guarded by m_control_mutex.
  std::shared_ptr<Event> m_agent_thread_ref;
};

// Chooses the worker that the current settings call for (the sampling and
// inference worker with a usable key, else the local-metrics worker),
// records the API key's masked form in the state and starts the worker on a
// detached thread. Returns at once.
void start_agent(const std::shared_ptr<Agent>& agent);

// Asks the current worker to end, waits for it at most 5 seconds, then
// starts its successor as start_agent does.
void restart_agent(const std::shared_ptr<Agent>& agent);

// Waits until the most recently started worker has ended, at most `timeout`;
// returns whether it has. For an orderly test tear-down.
bool wait_for_current_worker(const std::shared_ptr<Agent>& agent,
                             std::chrono::duration<double> timeout);

}  // namespace zarvo
