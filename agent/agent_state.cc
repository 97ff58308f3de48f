#include "agent/agent_state.h"

#include "common/address_redaction.h"
#include "common/json_text.h"

namespace zarvo {

namespace {

// Room for the usual record in one allocation.
constexpr size_t kStateTextReserve = 2048;

}  // namespace

std::string agent_state_json_text(const AgentState& state) {
  std::string out;
  out.reserve(kStateTextReserve);
  JsonObjectWriter record(out);
  record.boolean("running", state.running);
  record.value("service", state.service);
  record.text("backend", state.backend);
  record.text("agent_version", state.agent_version);
  record.integer("infer_interval", state.infer_interval);
  record.integer("seconds_until_next", state.seconds_until_next);
  record.integer("buffer_size", state.buffer_size);
  record.object("latest_reading", state.latest_reading);
  record.value("last_inference", state.last_inference);
  // Shown on the page and in /metrics: never with the password of the address.
  if (state.api_url.is_text()) {
    record.text("api_url", redact_address_passwords(state.api_url.as_text()));
  } else {
    record.value("api_url", state.api_url);
  }
  record.text("api_key_masked", state.api_key_masked);
  record.text("log_path", state.log_path);
  record.boolean("has_api_key", state.has_api_key);
  record.text("config_path", state.config_path);
  record.text("timestamp", state.timestamp);
  record.finish();
  return out;
}

}  // namespace zarvo
