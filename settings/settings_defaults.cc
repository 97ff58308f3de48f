/*
 * Builds the first start's mapping from the header's constants; the order here becomes the order
 * of the file's lines.
 */
#include "settings/settings_defaults.h"

namespace zarvo {

Settings first_run_defaults() {
  return Settings{
      {"service", Json(DEFAULT_SERVICE)},
      {"backend", Json(DEFAULT_BACKEND)},
      {"infer_interval", Json(DEFAULT_INFER_INTERVAL)},
      {"sample_hz", Json(DEFAULT_SAMPLE_HZ)},
      {"api_url", Json(DEFAULT_API_URL)},
  };
}

}  // namespace zarvo
