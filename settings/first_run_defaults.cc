/*
 * Builds a fresh Settings value on each call, so callers can change theirs freely.
 */
#include "settings/first_run_defaults.h"

namespace zarvo {

Settings first_run_defaults() {
  return Settings{
      {"service", Json("voltmere")},      {"backend", Json("psutil")},
      {"infer_interval", Json(300)},      {"sample_hz", Json(1)},
      {"api_url", Json(DEFAULT_API_URL)},
  };
}

}  // namespace zarvo
