/*
 * Tests the option's path first, then the persistent one, and falls back to defaults. Loading
 * always precedes saving, so a SettingsError from a load leaves the persistent file unwritten.
 */
#include "settings/startup_selection.h"

#include <system_error>

#include "settings/config_paths.h"
#include "settings/load_config.h"
#include "settings/settings_defaults.h"
#include "settings/settings_writer.h"

namespace zarvo {
namespace {

// As the user sees it: a path that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& path) {
  // The overload taking an error code returns false on failure instead of throwing.
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

StartupSettings select_startup_settings(const std::optional<std::string>& config_option) {
  StartupSettings startup{Settings(), get_config_path(), {}};
  startup.source = startup.path;
  if (config_option && !config_option->empty() && path_exists(*config_option)) {
    startup.settings = load_config(*config_option);
    if (!path_exists(startup.path)) {
      save_config(startup.path, startup.settings);
    } else {
      // Made absolute so that a later change of working directory cannot alter which file it
      // names.
      startup.source = std::filesystem::absolute(*config_option);
    }
  } else if (path_exists(startup.path)) {
    startup.settings = load_config(startup.path);
  } else {
    startup.settings = first_run_defaults();
    save_config(startup.path, startup.settings);
  }
  return startup;
}

}  // namespace zarvo
