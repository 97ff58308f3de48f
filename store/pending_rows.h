// What the store has been given and not yet written.
#pragma once

#include <deque>

#include "common/json.h"

namespace zarvo {

struct PendingReading {
  double time;  // seconds since the Unix epoch
  JsonObject reading;
};

struct PendingInference {
  double time;
  Json result;  // the inference answer or error object
};

// A flagged spell of the device's verdicts as it stands: a new one, or one
// queued or stored before that has grown (the same time), which replaces it.
struct PendingFlagged {
  double time;       // the spell's first reading
  JsonObject entry;  // its "time" the same
};

struct PendingRows {
  std::deque<PendingReading> readings;
  std::deque<PendingInference> inferences;
  std::deque<PendingFlagged> flagged;

  bool empty() const { return readings.empty() && inferences.empty() && flagged.empty(); }
};

}  // namespace zarvo
