// The agent state's text, written member by member, against the general
// writer's text of the same record as a Json object.
#include "agent/agent_state.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/address_redaction.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

Json as_object(const AgentState& state) {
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
      {"api_url", state.api_url.is_text() ? Json(redact_address_passwords(state.api_url.as_text()))
                                          : state.api_url},
      {"api_key_masked", state.api_key_masked},
      {"log_path", state.log_path},
      {"has_api_key", state.has_api_key},
      {"config_path", state.config_path},
      {"timestamp", state.timestamp},
  };
}

// Texts with what needs escaping or repair: quotes, controls, non-ASCII,
// malformed bytes, between plain runs.
std::string some_text(std::mt19937& random) {
  static const char* const kPieces[] = {"cpu", " ", "\"", "\\", "\n", "\x01", "\x7f",
                                        "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82"};
  std::string text;
  for (int n = static_cast<int>(random() % 12); n > 0; --n) {
    text += kPieces[random() % std::size(kPieces)];
  }
  return text;
}

Json some_value(std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      return Json();
    case 1:
      return static_cast<int64_t>(random()) - (int64_t{1} << 31);
    case 2:
      return static_cast<double>(random() % 100000) / 100.0;
    case 3:
      return Json(some_text(random));
    case 4:
      return JsonArray{1.5, Json(some_text(random)), true};
    default:
      return JsonObject{{some_text(random), 2}, {"nested", JsonObject{}}};
  }
}

TEST(AgentStateTest, TextIsTheGeneralWritersTextOfTheRecord) {
  std::mt19937 random(7);
  for (int snapshot = 0; snapshot < 2000; ++snapshot) {
    AgentState state;
    state.running = random() % 2 == 0;
    state.service = some_value(random);
    state.backend = some_text(random);
    state.infer_interval = static_cast<int64_t>(random());
    state.seconds_until_next = -static_cast<int64_t>(random());
    state.buffer_size = snapshot;
    for (int n = static_cast<int>(random() % 8); n > 0; --n) {
      state.latest_reading.set(some_text(random), some_value(random));
    }
    state.last_inference = some_value(random);
    state.api_url = random() % 3 == 0 ? some_value(random) : Json("http://u:p@" + some_text(random));
    state.api_key_masked = some_text(random);
    state.log_path = some_text(random);
    state.has_api_key = random() % 2 == 0;
    state.config_path = some_text(random);
    state.timestamp = some_text(random);
    EXPECT_EQ(agent_state_json_text(state), to_json_text(as_object(state))) << snapshot;
  }
}

TEST(AgentStateTest, AddressPasswordIsNeverWritten) {
  AgentState state;
  state.api_url = "https://user:secret@api.example/v1";
  const std::string text = agent_state_json_text(state);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("api.example/v1"), std::string::npos) << text;
}

}  // namespace
}  // namespace zarvo
