// The metrics_users setting: the local users, besides the program's own,
// whom the dashboard serves /metrics alone.
#pragma once

#include <string>
#include <vector>

#include "settings/settings_types.h"

namespace zarvo {

// The user names of the setting, in its order: text split at the commas,
// each name without the blanks around it, empty names left out. A missing
// key or null gives none; another value is taken as its text (a number is a
// name like any other and is resolved, or reported, as one).
std::vector<std::string> metrics_users(const Settings& settings);

}  // namespace zarvo
