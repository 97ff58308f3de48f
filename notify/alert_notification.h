// The words of an alert's desktop notification.
#pragma once

#include <string>
#include <string_view>

#include "notify/alert_monitor.h"

namespace zarvo {

inline constexpr std::string_view kNotificationTitle = "ZARVO Desktop";

// "RULE\nVALUE at TIME", TIME being `local_time` (see local_clock_text).
std::string alert_body(const AlertEvent& event, std::string_view local_time);

// The time of day in the local time zone: "14:03:09".
std::string local_clock_text(AlertClock::time_point time);

// The body of an alert with the local time of the event.
std::string alert_body(const AlertEvent& event);

// Text for a notification server that reads markup in bodies: &, < and > as
// entities, so that a rule or value shows as it was written.
std::string escape_body_markup(std::string_view text);

}  // namespace zarvo
