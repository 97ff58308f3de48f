// The history on disk at start-up: opening the store in the data folder for
// the history_days setting.
#pragma once

#include <filesystem>
#include <memory>

namespace zarvo {

class HistoryStore;
struct AgentSettings;

// The store at `path` for the settings, or null when history_days is 0 or the
// store cannot be opened (which the store has logged as a WARNING). Never
// throws: the program runs on without it.
std::unique_ptr<HistoryStore> open_history_store(const AgentSettings& settings,
                                                 const std::filesystem::path& path);

}  // namespace zarvo
