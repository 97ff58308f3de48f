// What the status icon shows: its state, its tooltip and its menu's pause
// entry, from what the agent knows. Pure, so that every platform's icon shows
// the same and the rule is tested once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zarvo {

// The icon's four faces.
enum class IconState { normal, attention, error, paused };

// What the agent knows that the icon says.
struct TrayFacts {
  Json last_inference;                       // null before the first answer
  std::optional<double> last_inference_time;  // Unix seconds
  JsonObject latest_reading;
  std::vector<std::string> holding_alerts;  // alert rules that hold now
  bool paused = false;
};

struct TrayView {
  IconState state = IconState::normal;
  // The desktop should draw the user's eye: the last answer needs attention,
  // or an alert holds (whatever else the icon shows).
  bool needs_attention = false;
  std::string title;  // "ZARVO Desktop: Needs attention"
  // Lines: the last verdict and its local time, the newest reading's first
  // figures, each alert that holds, "Sampling paused".
  std::string details;
  bool paused = false;

  bool operator==(const TrayView&) const = default;
};

// The face: paused while sampling is paused; else attention while the last
// verdict needs attention or an alert holds; else error when the last answer
// was an error object; else normal.
TrayView tray_view(const TrayFacts& facts);

}  // namespace zarvo
