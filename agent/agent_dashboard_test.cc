#include "agent/agent_dashboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"

namespace zarvo {
namespace {

JsonObject body_of(const std::string& text) {
  return text.empty() ? JsonObject{} : parse_json(text).as_object();
}

TEST(ConfigSaveAnswer, TrimsRefusesAndAnswers) {
  const struct {
    std::string body;
    std::string answer;
    std::string call;  // empty: nothing saved
  } cases[] = {
      {"", R"({"ok": false, "error": "API key is required"})", ""},
      {"{}", R"({"ok": false, "error": "API key is required"})", ""},
      {R"({"api_key": " \t\u3000 "})", R"({"ok": false, "error": "API key is required"})", ""},
      {R"({"api_key": null, "service": "x"})", R"({"ok": false, "error": "API key is required"})",
       ""},
      {R"({"api_key": " k ", "service": " s "})",
       R"({"ok": true, "service": "s", "restarted": true})", "save k|s"},
      {R"({"api_key": "k"})", R"({"ok": true, "service": "voltmere", "restarted": true})",
       "save k|voltmere"},
      {R"({"api_key": "k", "service": ""})", R"({"ok": true, "service": "", "restarted": true})",
       "save k|"},
      {R"({"api_key": 12345, "service": true})",
       R"({"ok": true, "service": "true", "restarted": true})", "save 12345|true"},
      {R"({"service": "s", "api_key": "\u00e9"})",
       R"({"ok": true, "service": "s", "restarted": true})", "save \u00e9|s"},
      // A save the settings refuse is answered with its reason.
      {R"({"api_key": "too long"})",
       R"({"ok": false, "error": "the settings file would pass 1 MiB"})", "save too long|voltmere"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    const std::string answer =
        config_save_answer(body_of(c.body), [&](const std::string& key, const std::string& service) {
          calls.push_back("save " + key + "|" + service);
          return key == "too long" ? std::string("the settings file would pass 1 MiB")
                                   : std::string();
        });
    EXPECT_EQ(answer, c.answer) << c.body;
    EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << c.body;
  }
}

TEST(StartupAnswer, TakesTheTruthOfEnabledAndEchoesItsValue) {
  const struct {
    std::string body;
    bool on;
    std::string echoed;
  } cases[] = {
      {R"({"enabled": true})", true, "true"},  {R"({"enabled": "false"})", true, R"("false")"},
      {R"({"enabled": 0})", false, "0"},       {R"({"enabled": 1.50})", true, "1.5"},
      {R"({"enabled": []})", false, "[]"},     {R"({"enabled": {"a": 0}})", true, R"({"a": 0})"},
      {R"({"enabled": null})", false, "null"}, {"{}", false, "false"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    const std::string answer = startup_answer(body_of(c.body), [&](bool enabled) {
      calls.push_back(enabled ? "startup on" : "startup off");
    });
    EXPECT_EQ(answer, R"({"ok": true, "enabled": )" + c.echoed + "}") << c.body;
    EXPECT_EQ(calls, std::vector<std::string>{c.on ? "startup on" : "startup off"}) << c.body;
  }
}

}  // namespace
}  // namespace zarvo
