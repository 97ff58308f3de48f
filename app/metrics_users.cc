/*
 * Reads a list of names from one setting by turning its value into text and scanning it from comma
 * to comma.
 */
#include "app/metrics_users.h"

#include <string_view>

#include "settings/setting_conversions.h"
#include "settings/settings_defaults.h"

namespace zarvo {

namespace {

constexpr const char* kMetricsUsersSetting = "metrics_users";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // With nothing but blanks, substr would throw on npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> metrics_users(const Settings& settings) {
  const Json value = setting_or(settings, kMetricsUsersSetting, Json(DEFAULT_METRICS_USERS));
  if (value.is_null()) {
    return {};
  }
  const std::string text = setting_to_text(value);
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma the end of the text stands in for it, so start ends past the size:
    // for "a,b" it goes 0, 2, 4 and the loop stops.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view name = trimmed(std::string_view(text).substr(start, comma - start));
    if (!name.empty()) {
      names.emplace_back(name);
    }
    start = comma + 1;
  }
  return names;
}

}  // namespace zarvo
