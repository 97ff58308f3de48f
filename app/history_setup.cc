/*
 * Decides at start-up whether history is kept on disk: zero days skips the store, and a failed
 * open ends in the same null whether it came as a return value or as an exception.
 */
#include "app/history_setup.h"

#include <exception>
#include <string>
#include <variant>

#include "common/log.h"
#include "settings/agent_settings.h"
#include "store/history_file.h"
#include "store/history_store.h"

namespace zarvo {

std::unique_ptr<HistoryStore> open_history_store(const AgentSettings& settings,
                                                 const std::filesystem::path& path) {
  const int64_t days = settings.history_days;
  // Leaving before the path is used means that no file is created for 0 days.
  if (days == 0) {
    logger().debug("History: kept in memory only (history_days is 0)");
    return nullptr;
  }
  try {
    HistoryStoreOptions options;
    options.history_days = static_cast<int>(days);
    auto opened = HistoryStore::open(path, options);
    // Any other alternative of the variant falls through to the null at the end.
    if (auto* store = std::get_if<std::unique_ptr<HistoryStore>>(&opened)) {
      logger().debug("History: {}", utf8_path(path));
      return std::move(*store);
    }
  } catch (const std::exception& failure) {
    // The store promises not to throw; should it all the same, the program
    // still starts.
    logger().warn("History: cannot open {} ({}); keeping the last minutes in memory only",
                  utf8_path(path), failure.what());
  }
  return nullptr;
}

}  // namespace zarvo
