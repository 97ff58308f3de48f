/*
 * Turns the state record into the JSON object that is served, hiding address passwords on the way
 * out.
 */
#include "agent/agent_state.h"

#include "common/address_redaction.h"

namespace zarvo {

Json agent_state_to_json(const AgentState& state) {
  // The address may be any kind of JSON value, so only text goes through the redaction and a
  // number or null passes unchanged. The record itself keeps the address as it was set, so a copy
  // of the state is not redacted.
  return JsonObject{
      {"running", state.running},
      {"service", state.service},
      {"backend", state.backend},
      {"agent_version", state.agent_version},
      {"infer_interval", state.infer_interval},
      {"seconds_until_next", state.seconds_until_next},
      {"buffer_size", state.buffer_size},
      {"latest_reading", state.latest_reading},
      {"last_inference", state.last_inference},
      // Shown on the page and in /metrics: never with the password of the address.
      {"api_url", state.api_url.is_text() ? Json(redact_address_passwords(state.api_url.as_text()))
                                          : state.api_url},
      {"api_key_masked", state.api_key_masked},
      {"log_path", state.log_path},
      {"has_api_key", state.has_api_key},
      {"config_path", state.config_path},
      {"timestamp", state.timestamp},
  };
}

}  // namespace zarvo
