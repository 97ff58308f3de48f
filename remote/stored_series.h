// What the history on disk holds of an outage, turned into the series remote
// write sends for it: each reading's samples, as /metrics would show that
// reading, at the reading's own time; beyond the stored readings, each
// minute's means the same way, at the minute's start.
#pragma once

#include <functional>
#include <vector>

#include "common/json.h"
#include "remote/remote_writer.h"
#include "store/history_query.h"

namespace zarvo {

// The samples that /metrics shows for one reading (its zarvo_* reading series).
using ReadingSamples = std::function<std::vector<MetricSample>(const JsonObject& reading)>;

// `points` (oldest first) as series: one per name and label set, in the
// order each first appears, its samples oldest first, a minute's stamped
// with the minute's start and a reading's with its time, in whole
// milliseconds. A minute's means go through `samples_of` as a reading would,
// so they keep the readings' series names. `readings` counts the minutes and
// readings given, `last_second` is the newest one's (a minute's last second).
StoredSeries series_of_points(const StoredPoints& points, const ReadingSamples& samples_of);

}  // namespace zarvo
