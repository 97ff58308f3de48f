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

struct PendingRows {
  std::deque<PendingReading> readings;
  std::deque<PendingInference> inferences;

  bool empty() const { return readings.empty() && inferences.empty(); }
};

}  // namespace zarvo
