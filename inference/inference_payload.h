// The body of an analysis request.
#pragma once

#include "common/json.h"

namespace zarvo {

// The numbers of the newest reading, each as a real (512 goes out as 512.0),
// in the reading's order. The sampling time "_ts", text, true and false,
// null, arrays and objects are left out. No reading (nullptr) gives {}.
JsonObject analysis_payload(const JsonObject* newest_reading);

}  // namespace zarvo
