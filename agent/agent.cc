#include "agent/agent.h"

#include "collectors/host_collector.h"
#include "collectors/serial_collector.h"
#include "common/json_text.h"
#include "inference/inference_client.h"

namespace zarvo {

AgentServices AgentServices::real() {
  AgentServices services;
  services.collect_host = [] { return collect_psutil(); };
  services.collect_serial = [](const Settings& settings) { return zarvo::collect_serial(settings); };
  services.send_inference = [](const std::string& api_url, const std::string& api_key,
                               const Json& service, const JsonObject* newest_reading) {
    return zarvo::send_inference(api_url, api_key, service, newest_reading);
  };
  services.prewarm = [](const std::string& api_url, const std::string& api_key) {
    return zarvo::prewarm(api_url, api_key);
  };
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

Json Agent::state_snapshot() {
  MutexLock lock(state_lock);
  return agent_state_to_json(agent_state);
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
