/*
 * Copies the numeric members of a reading into a new object, leaving the reading itself as it was.
 */
#include "inference/inference_payload.h"

namespace zarvo {

JsonObject analysis_payload(const JsonObject* newest_reading) {
  JsonObject payload;
  if (newest_reading == nullptr) {
    return payload;
  }
  for (const auto& [name, value] : *newest_reading) {
    if (name != "_ts" && value.is_number()) {
      payload.set(name, value.number_as_real());
    }
  }
  return payload;
}

}  // namespace zarvo
