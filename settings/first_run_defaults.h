// The settings of a first start.
#pragma once

#include "settings/settings_types.h"

namespace zarvo {

// service "voltmere", backend "psutil", infer_interval 300, sample_hz 1 and
// api_url DEFAULT_API_URL, in that order; no api_key.
Settings first_run_defaults();

}  // namespace zarvo
