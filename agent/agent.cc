#include "agent/agent.h"

#include "collectors/host_collector.h"
#include "common/json_text.h"

namespace zarvo {

AgentServices AgentServices::real() {
  AgentServices services;
  services.collect_host = [] { return collect_psutil(); };
  return services;
}

std::shared_ptr<Agent> Agent::create(AgentServices services) {
  return std::shared_ptr<Agent>(new Agent(std::move(services)));
}

Agent::Agent(AgentServices services) : m_services(std::move(services)) {}

std::string Agent::state_json() {
  MutexLock lock(state_lock);
  return to_json_text(agent_state_to_json(agent_state));
}

bool Agent::publish(uint64_t generation, const std::function<void(AgentState&)>& assign) {
  MutexLock lock(state_lock);
  if (generation != m_generation) {
    return false;
  }
  assign(agent_state);
  return true;
}

bool Agent::worker_should_stop(uint64_t generation) {
  if (shutdown_event.is_set() || agent_restart_event.is_set()) {
    return true;
  }
  MutexLock lock(state_lock);
  return generation != m_generation;
}

}  // namespace zarvo
