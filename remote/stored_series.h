// Stored readings turned into the series remote write sends for them: each
// reading's samples, as /metrics would show that reading, at the reading's
// own time.
#pragma once

#include <functional>
#include <vector>

#include "common/json.h"
#include "remote/remote_writer.h"
#include "store/history_query.h"

namespace zarvo {

// The samples that /metrics shows for one reading (its zarvo_* reading series).
using ReadingSamples = std::function<std::vector<MetricSample>(const JsonObject& reading)>;

// `readings` (oldest first) as series: one per name and label set, in the
// order each first appears, its samples oldest first, stamped with the
// reading's time in whole milliseconds. `readings` and `last_second` are
// set from the readings given.
StoredSeries series_of_readings(const std::vector<StoredReading>& readings,
                                const ReadingSamples& samples_of);

}  // namespace zarvo
