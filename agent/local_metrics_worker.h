// The worker that runs while no usable API key is configured: it publishes a
// host reading about once a second and sends nothing. With sample_without_key
// it reads the configured backend instead (the serial instrument, or the host)
// at sample_hz, still sending nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zarvo {

class Agent;

using WorkerClock = std::chrono::steady_clock;

// Rounds start on a beat: each is due one `interval` after the one before was
// due, so the time a round takes (the host reading's 0.1 s processor window, a
// slow instrument) is counted in, and the host is read once a second rather
// than every 1.1 s, which would leave one second in eleven without a reading
// in the history. Advances `due` to the next round's time and returns how long
// to wait from `now`; a round that ran past it gives 0 and the beat starts
// anew from `now`.
WorkerClock::duration wait_for_next_beat(WorkerClock::time_point& due,
                                         WorkerClock::duration interval,
                                         WorkerClock::time_point now);

// The worker's body; ends when the program stops, a restart is requested or
// a newer worker has been started.
void local_metrics_thread(const std::shared_ptr<Agent>& agent, uint64_t generation);

}  // namespace zarvo
