// The host's figures measured only while someone asks, at most once a second.
//
// Thread-safe: the server thread and any other reader may call at once; a
// caller that comes while a measurement runs waits for it and shares it.
#pragma once

#include <chrono>
#include <optional>

#include "collectors/host_snapshot.h"
#include "collectors/process_command.h"
#include "common/json.h"
#include "common/mutex.h"

namespace zarvo {

class HostSampler {
 public:
  // `source` must outlive the sampler.
  explicit HostSampler(HostSnapshotSource& source);
  HostSampler(const HostSampler&) = delete;
  HostSampler& operator=(const HostSampler&) = delete;

  // The GET /api/host answer (host_activity.h). A new measurement when the
  // last is a second old or more, its rates over the time since that one.
  // With none in the last 5 s there is nothing recent to compare with, so a
  // first one is taken and the answer waits a quarter of a second for the
  // second. Throws std::runtime_error when the processor times cannot be read.
  JsonObject activity() EXCLUDES(m_lock);

  // A snapshot without the processes, for the node figures of /metrics: the
  // newest of the last 100 ms, else a new one.
  HostSnapshot snapshot() EXCLUDES(m_lock);

  // The interfaces' counters now, measured for each call (the light answer
  // the live charts poll beside every reading).
  std::vector<InterfaceCounters> interfaces() EXCLUDES(m_lock);

 private:
  using Clock = std::chrono::steady_clock;

  HostSnapshotSource& m_source;
  Mutex m_lock;
  // The previous and newest full snapshots and the answer made from them.
  std::optional<HostSnapshot> m_before GUARDED_BY(m_lock);
  std::optional<HostSnapshot> m_after GUARDED_BY(m_lock);
  Clock::time_point m_after_taken GUARDED_BY(m_lock);
  JsonObject m_answer GUARDED_BY(m_lock);
  ShownCommands m_commands GUARDED_BY(m_lock);
  std::optional<HostSnapshot> m_light GUARDED_BY(m_lock);
  Clock::time_point m_light_taken GUARDED_BY(m_lock);
};

// The program's one sampler, on platform_host_snapshot(): the routes, the
// metrics and the alerts share its measurements. Never destroyed.
HostSampler& platform_host_sampler();

}  // namespace zarvo
