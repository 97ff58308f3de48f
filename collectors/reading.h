// One sample of a collector: measurement name to value, in insertion order.
#pragma once

#include "common/json.h"

namespace zarvo {

using Reading = JsonObject;

}  // namespace zarvo
