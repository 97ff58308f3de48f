// The worker that runs while no usable API key is configured: it publishes a
// host reading about once a second and sends nothing. With sample_without_key
// it reads the configured backend instead (the serial instrument, or the host)
// at sample_hz, still sending nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace zarvo {

class Agent;

// The worker's body; ends when the program stops, a restart is requested or
// a newer worker has been started.
void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation);

}  // namespace zarvo
