#include "settings/startup_selection.h"

#include <system_error>

#include "settings/load_settings.h"
#include "settings/settings_defaults.h"
#include "settings/settings_paths.h"
#include "settings/settings_writer.h"

namespace zarvo {
namespace {

// As the user sees it: a path that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The settings of a first start: service, backend, infer_interval, sample_hz
// and api_url with their defaults, in that order; no api_key.
Settings first_run_defaults() {
  return Settings{
      {"service", Json(DEFAULT_SERVICE)},
      {"backend", Json(DEFAULT_BACKEND)},
      {"infer_interval", Json(DEFAULT_INFER_INTERVAL)},
      {"sample_hz", Json(DEFAULT_SAMPLE_HZ)},
      {"api_url", Json(DEFAULT_API_URL)},
  };
}

}  // namespace

StartupSettings select_startup_settings(const std::optional<std::string>& config_option) {
  StartupSettings startup{Settings(), get_settings_path(), {}};
  startup.source = startup.path;
  if (config_option && !config_option->empty() && path_exists(*config_option)) {
    startup.settings = load_settings(*config_option);
    if (!path_exists(startup.path)) {
      write_settings(startup.path, startup.settings);
    } else {
      startup.source = std::filesystem::absolute(*config_option);
    }
  } else if (path_exists(startup.path)) {
    startup.settings = load_settings(startup.path);
  } else {
    startup.settings = first_run_defaults();
    write_settings(startup.path, startup.settings);
  }
  return startup;
}

}  // namespace zarvo
