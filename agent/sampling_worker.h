// The worker that runs while a usable API key is configured: it samples the
// configured backend `sample_hz` times a second, publishes the newest
// reading with a countdown, and every `infer_interval` seconds sends the
// newest reading to the inference service and publishes the answer.
#pragma once

#include <cstdint>
#include <memory>

#include "settings/agent_settings.h"

namespace zarvo {

class Agent;

// The worker's body. `settings` are the settings it was started with; the
// serial collector reads the current settings on every round instead.
void agent_thread(const std::shared_ptr<Agent>& agent, uint64_t generation,
                  std::shared_ptr<const AgentSettings> settings);

}  // namespace zarvo
