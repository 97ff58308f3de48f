// Remote write as the settings ask for it, its samples taken from the agent:
// the series of /metrics now, and for an outage the readings of the history
// on disk as /metrics would have shown them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/metric_samples.h"
#include "remote/remote_writer.h"

namespace zarvo {

class Agent;
struct AgentSettings;

// The writer, started; none when remote_write_url is empty. `live` gives the
// samples that /metrics shows now (metric_samples, http/metrics_text.h);
// both it and `agent` are used on the writer's thread. `record_path` keeps
// what the receiver has had across runs (remote/delivery_record.h).
std::shared_ptr<RemoteWriter> start_remote_write(const AgentSettings& settings,
                                                 std::shared_ptr<Agent> agent,
                                                 std::function<std::vector<MetricSample>()> live,
                                                 const std::filesystem::path& record_path);

}  // namespace zarvo
