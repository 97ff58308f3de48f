#include "app/history_setup.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "common/json_text.h"
#include "common/log.h"
#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"
#include "store/history_file.h"
#include "store/history_store.h"

namespace zarvo {

int64_t history_days_setting(const Settings& settings) {
  const Json value = setting_or(settings, "history_days", Json(DEFAULT_HISTORY_DAYS));
  const std::optional<int64_t> days = setting_to_integer(value);
  if (days && *days >= 0 && *days <= MOST_HISTORY_DAYS) {
    return *days;
  }
  logger().warn(
      "Invalid history_days {}: it must be a whole number from 0 to {}; using the "
      "default {}",
      to_json_text(value), MOST_HISTORY_DAYS, DEFAULT_HISTORY_DAYS);
  return DEFAULT_HISTORY_DAYS;
}

std::unique_ptr<HistoryStore> open_history_store(const Settings& settings,
                                                 const std::filesystem::path& path) {
  const int64_t days = history_days_setting(settings);
  if (days == 0) {
    logger().debug("History: kept in memory only (history_days is 0)");
    return nullptr;
  }
  try {
    HistoryStoreOptions options;
    options.history_days = static_cast<int>(days);
    auto opened = HistoryStore::open(path, options);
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
