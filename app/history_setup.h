// The history on disk at start-up: the history_days setting and opening the
// store in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "settings/settings.h"

namespace zarvo {

class HistoryStore;

// The history_days setting as a whole number (the settings' whole-number
// rule) from 0 to MOST_HISTORY_DAYS; anything else logs a WARNING and gives
// DEFAULT_HISTORY_DAYS, as does a missing key.
int64_t history_days_setting(const Settings& settings);

// The store at `path` for the settings, or null when history_days is 0 or the
// store cannot be opened (which the store has logged as a WARNING). Never
// throws: the program runs on without it.
std::unique_ptr<HistoryStore> open_history_store(const Settings& settings,
                                                 const std::filesystem::path& path);

}  // namespace zarvo
