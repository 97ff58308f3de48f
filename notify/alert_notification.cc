/*
 * Builds an alert's text from its rule, value and local time of day; escaping for servers that
 * read markup is a separate step, since alert_body leaves its text unescaped.
 */
#include "notify/alert_notification.h"

#include <fmt/format.h>

#include <ctime>

namespace zarvo {

std::string alert_body(const AlertEvent& event, std::string_view local_time) {
  return fmt::format("{}\n{} at {}", event.rule, event.value, local_time);
}

std::string local_clock_text(AlertClock::time_point time) {
  const std::time_t seconds = AlertClock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  // localtime_s takes the result first and returns zero on success, where localtime_r below takes
  // it second and returns null on failure.
  const bool converted = localtime_s(&local, &seconds) == 0;
#else
  const bool converted = localtime_r(&seconds, &local) != nullptr;
#endif
  if (!converted) {
    return "?";
  }
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string alert_body(const AlertEvent& event) {
  return alert_body(event, local_clock_text(event.time));
}

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand that begins an inserted entity is not itself
  // escaped.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zarvo
