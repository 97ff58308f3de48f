// Worker control: one current worker at a time, each on a detached thread.
#include <chrono>
#include <thread>

#include "agent/agent.h"
#include "agent/api_key.h"
#include "agent/local_metrics_worker.h"
#include "agent/sampling_worker.h"

namespace zarvo {

namespace {

// This bounds how long restart_worker holds m_control_mutex while it waits for the old worker to
// end.
constexpr std::chrono::seconds kRestartWait{5};

}  // namespace

// The caller holds m_control_mutex, so two starts cannot interleave. The state already shows the
// new key and service before the thread exists.
void Agent::start_worker_locked() {
  // From here on a superseded worker writes nothing more: its generation is
  // no longer the current one.
  uint64_t generation = 0;
  {
    MutexLock lock(m_state_lock);
    generation = ++m_generation;
    m_restart_requested = false;
  }

  std::shared_ptr<const AgentSettings> settings = m_settings.typed();
  const bool usable = is_usable_api_key(settings->api_key);
  std::string masked = mask_api_key(settings->api_key);
  Json service = settings->service;
  {
    MutexLock lock(m_state_lock);
    m_state.api_key_masked = std::move(masked);
    m_state.has_api_key = usable;
    m_state.service = std::move(service);
  }

  // Each worker gets its own event, so a superseded one that ends late cannot signal the end of
  // its successor.
  auto finished = std::make_shared<Event>();
  m_worker_finished = finished;
  // The detached thread shares ownership of the agent, which therefore stays alive until the
  // worker has ended.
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

void Agent::start_worker() {
  MutexLock control(m_control_mutex);
  start_worker_locked();
}

void Agent::restart_worker() {
  MutexLock control(m_control_mutex);
  {
    MutexLock lock(m_state_lock);
    m_restart_requested = true;
  }
  if (m_worker_finished) {
    m_worker_finished->wait_for(kRestartWait);
  }
  start_worker_locked();
}

bool Agent::wait_for_current_worker(std::chrono::duration<double> timeout) {
  std::shared_ptr<Event> finished;
  {
    // Only the pointer is copied under the lock, so a long wait here does not hold up a start or
    // restart. Before the first start there is no event and the answer is true at once.
    MutexLock control(m_control_mutex);
    finished = m_worker_finished;
  }
  return !finished || finished->wait_for(timeout);
}

}  // namespace zarvo
