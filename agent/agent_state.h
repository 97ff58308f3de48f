// The agent's view of itself that the dashboard shows: sixteen members in a
// fixed order, which is the order of the JSON object served as the state.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/version.h"
#include "settings/settings_defaults.h"

namespace zarvo {

struct AgentState {
  bool running = false;
  Json service = DEFAULT_SERVICE;  // the settings' value as it is, text in files we write
  std::string backend{DEFAULT_BACKEND};
  std::string agent_version = APP_VERSION;
  int64_t infer_interval = DEFAULT_INFER_INTERVAL;
  int64_t seconds_until_next = DEFAULT_INFER_INTERVAL;
  int64_t buffer_size = 0;
  JsonObject latest_reading;
  Json last_inference;  // null until the first answer
  Json api_url = "";    // the settings' value as it is
  std::string api_key_masked;
  std::string log_path;
  bool has_api_key = false;
  std::string config_path;
  std::string timestamp;
  // Sampling paused from the status icon or the page. Not a member of the
  // /api/state record, whose members are fixed; /metrics tells it.
  bool paused = false;
};

// The record as the text of a JSON object, members in the record's order,
// written as to_json_text writes an object.
std::string agent_state_json_text(const AgentState& state);

}  // namespace zarvo
