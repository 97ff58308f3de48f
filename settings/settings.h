// The settings subsystem: the settings file in the user's home folder, its
// writer and readers, and the choice of settings at start-up.
#pragma once

#include "settings/agent_settings.h"
#include "settings/config_paths.h"
#include "settings/line_reader.h"
#include "settings/load_config.h"
#include "settings/settings_defaults.h"
#include "settings/settings_types.h"
#include "settings/settings_writer.h"
#include "settings/startup_selection.h"
#if ZARVO_WITH_YAML
#include "settings/yaml_reader.h"
#endif
