// Remote write as the settings ask for it, its samples taken from the agent:
// the series of /metrics now, and for an outage the readings of the history
// on disk as /metrics would have shown them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote_writer.h"

namespace zarvo {

class Agent;
struct AgentSettings;

// The samples of a text that metrics_text (http/metrics_text.h) wrote. The
// metrics are read back from that text so that remote write sends exactly
// the series /metrics serves, from its one writer.
std::vector<MetricPoint> metric_points_of_text(std::string_view text);

// The writer, started; none when remote_write_url is empty. `metrics_text`
// gives the text of /metrics now; both it and `agent` are used on the
// writer's thread.
std::shared_ptr<RemoteWriter> start_remote_write(const AgentSettings& settings,
                                                 std::shared_ptr<Agent> agent,
                                                 std::function<std::string()> metrics_text);

}  // namespace zarvo
