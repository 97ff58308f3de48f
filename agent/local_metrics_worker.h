// The worker that runs while no usable API key is configured: it publishes a
// host reading about once a second and sends nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace zarvo {

class Agent;

// The worker's body; ends when the program stops, a restart is requested or
// a newer worker has been started.
void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation);

}  // namespace zarvo
