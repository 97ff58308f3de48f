// Worker control: one current worker at a time, each on a detached thread.
#include <chrono>
#include <thread>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "agent/local_metrics_worker.h"
#include "agent/sampling_worker.h"
#include "settings/setting_conversions.h"

namespace zarvo {

namespace {

constexpr std::chrono::seconds kRestartWait{5};

}  // namespace

void Agent::start_worker_locked() {
  // From here on a superseded worker writes nothing more: its generation is
  // no longer the current one.
  uint64_t generation = 0;
  {
    MutexLock lock(state_lock);
    generation = ++m_generation;
  }
  agent_restart_event.clear();

  std::shared_ptr<const Settings> settings = current_config.snapshot();
  const std::string key = api_key_text(settings->find("api_key"));
  const bool usable = is_usable_api_key(key);
  std::string masked = mask_api_key(key);
  Json service = setting_or(*settings, "service", Json("voltmere"));
  {
    MutexLock lock(state_lock);
    agent_state.api_key_masked = std::move(masked);
    agent_state.has_api_key = usable;
    agent_state.service = std::move(service);
  }

  auto finished = std::make_shared<Event>();
  m_agent_thread_ref = finished;
  std::shared_ptr<Agent> self = shared_from_this();
  std::thread([self, finished, generation, usable, settings = std::move(settings)] {
    if (usable) {
      agent_thread(self, generation, settings);
    } else {
      local_metrics_thread(self, generation);
    }
    finished->set();
  }).detach();
}

void start_agent(const std::shared_ptr<Agent>& agent) {
  std::lock_guard control(agent->m_control_mutex);
  agent->start_worker_locked();
}

void restart_agent(const std::shared_ptr<Agent>& agent) {
  std::lock_guard control(agent->m_control_mutex);
  agent->agent_restart_event.set();
  if (agent->m_agent_thread_ref) {
    agent->m_agent_thread_ref->wait_for(kRestartWait);
  }
  agent->start_worker_locked();
}

bool wait_for_current_worker(const std::shared_ptr<Agent>& agent,
                             std::chrono::duration<double> timeout) {
  std::shared_ptr<Event> finished;
  {
    std::lock_guard control(agent->m_control_mutex);
    finished = agent->m_agent_thread_ref;
  }
  return !finished || finished->wait_for(timeout);
}

}  // namespace zarvo
