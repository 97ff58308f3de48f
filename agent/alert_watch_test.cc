/*
 * Drives AlertWatch from one thread with times passed in, so an hour can go by without sleeping.
 * Callbacks stand in for the desktop and the list of processes: they record each notification or
 * count each call instead of reaching the system. Rules go in through set_rules_from, then
 * readings, answers and verdicts are fed in time order, since whether a rule fires depends on what
 * came before. Results are checked twice, as the notifications shown and as the JSON text of
 * recent_alerts. The tests of test_rule pass the newest values as arguments instead of feeding
 * them.
 */
#include "agent/alert_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// Both callbacks write to one list, so m_shown gives the order of real alerts and test
// notifications together. The null in between means no top processes are kept, which is why the
// alerts expected by these tests have no "processes".
class AlertWatchTest : public ::testing::Test {
 protected:
  std::vector<std::string> m_shown;  // "title|body"
  // Empty stands for a notification the desktop took, so tests see "notified": true until one sets
  // a reason here.
  std::optional<std::string> m_refusal;  // what the desktop says to a test notification
  // Declared after m_shown and m_refusal because its callbacks reach both through `this`: members
  // are destroyed in reverse order, so the watch goes first.
  AlertWatch m_watch{[this](std::string_view title, std::string_view body) {
                       m_shown.push_back(std::string(title) + "|" + std::string(body));
                     },
                     nullptr,
                     [this](std::string_view title, std::string_view body) {
                       // Recorded before the refusal is returned, so a refused notification still
                       // counts in m_shown.
                       m_shown.push_back(std::string(title) + "|" + std::string(body));
                       return m_refusal;
                     }};
  // Whole seconds, so an alert at m_start + 1s reads 1700000001.0 in the JSON.
  const AlertClock::time_point m_start = AlertClock::from_time_t(1'700'000'000);
};

TEST_F(AlertWatchTest, RulesComeFromTheSettingsAndEachFiringIsShownOnce) {
  // The settings mix two usable rules, listed out of number order, with a text that does not parse
  // and a key that is no rule; the last two must neither fire nor stop the others.
  m_watch.set_rules_from(Settings{{"alert_2", "ch0 above 5"},
                                  {"alert_1", "inference error"},
                                  {"alert_3", "not a rule"},
                                  {"ch0", 9}});
  m_watch.add_reading(JsonObject{{"ch0", 6}}, m_start);
  // 7 is above 5 as 6 was, but the rule has held since the reading before, so nothing new is
  // shown.
  m_watch.add_reading(JsonObject{{"ch0", 7}}, m_start + 1s);
  // The error and its detail are joined into one value, "503: down".
  m_watch.add_inference(Json(JsonObject{{"error", "503"}, {"detail", "down"}}), m_start + 2s);
  ASSERT_EQ(m_shown.size(), 2u);
  EXPECT_TRUE(m_shown[0].starts_with("ZARVO Desktop|ch0 above 5\n6 at ")) << m_shown[0];
  EXPECT_TRUE(m_shown[1].starts_with("ZARVO Desktop|inference error\n503: down at ")) << m_shown[1];
  EXPECT_EQ(to_json_text(m_watch.recent_alerts()),
            R"({"alerts": [{"time": 1700000000.0, "rule": "ch0 above 5", "value": "6"}, )"
            R"({"time": 1700000002.0, "rule": "inference error", "value": "503: down"}]})");

  // Rules removed from the settings fire no more.
  m_watch.set_rules_from(Settings{});
  // Down to 1 and an hour later up to 9 would be a new crossing for "ch0 above 5", so the silence
  // comes from the removed rule and not from an alert still held.
  m_watch.add_reading(JsonObject{{"ch0", 1}}, m_start + 3s);
  m_watch.add_reading(JsonObject{{"ch0", 9}}, m_start + 1h);
  EXPECT_EQ(m_shown.size(), 2u);
}

// A rule may name a serial channel by the name serial_channels gives it; the
// alert keeps the rule as written. A rule naming the key works as before.
TEST_F(AlertWatchTest, ARuleNamingAChannelReadsItsKey) {
  // The place in the list gives the key: temperature is ch0 and pressure is ch1, with the unit
  // after the name left out of the rule.
  m_watch.set_rules_from(Settings{{"serial_channels", "temperature °C, pressure kPa"},
                                  {"alert_1", "temperature above 80"},
                                  {"alert_2", "ch1 below 2"},
                                  {"alert_3", "anomaly.pressure above 0.8"}});
  // 79 is not above 80 and 3 is not below 2, so neither rule fires yet; one second later 85 and 1
  // fire both.
  m_watch.add_reading(JsonObject{{"ch0", 79}, {"ch1", 3}}, m_start);
  m_watch.add_reading(JsonObject{{"ch0", 85}, {"ch1", 1}}, m_start + 1s);
  ReadingVerdict verdict;
  verdict.score = 0.9;
  MemberAnomaly& member = verdict.members.emplace_back();
  // The verdict carries the key ch1 while the rule says anomaly.pressure, so the alert shows that
  // names are resolved for anomaly rules too.
  member.name = "ch1";
  member.score = 0.9;
  m_watch.add_anomaly(verdict, m_start + 2s);
  EXPECT_EQ(to_json_text(m_watch.recent_alerts()),
            R"({"alerts": [{"time": 1700000001.0, "rule": "temperature above 80", "value": "85"}, )"
            R"({"time": 1700000001.0, "rule": "ch1 below 2", "value": "1"}, )"
            R"({"time": 1700000002.0, "rule": "anomaly.pressure above 0.8", "value": "0.9"}]})");

  // "Test now" reads the names in force.
  const SerialChannels channels = {{1, "pressure", "kPa"}};
  const JsonObject reading{{"ch0", 85}, {"ch1", 1}};
  // The names come from the `channels` argument: pressure is channel 1, whose reading 1 is below
  // 2.
  EXPECT_EQ(to_json_text(m_watch.test_rule(JsonObject{{"rule", "pressure below 2"}}, reading,
                                           Json(), std::nullopt, channels, m_start)),
            R"({"ok": true, "holds": true, "value": "1", "notified": true})");
  // Same rule and reading without names: "pressure" finds no value, although the settings given to
  // m_watch still name it. That is an answer of "does not hold", not an error.
  EXPECT_EQ(to_json_text(m_watch.test_rule(JsonObject{{"rule", "pressure below 2"}}, reading,
                                           Json(), std::nullopt, {}, m_start)),
            R"({"ok": true, "holds": false, "value": null})");
}

// The top processes are taken once per firing, kept with the alerts that fired
// then; a failure to take them keeps the alert without them.
TEST(AlertWatch, KeepsTheTopProcessesWithEachFiring) {
  const AlertClock::time_point start = AlertClock::from_time_t(1'700'000'000);
  int taken = 0;
  // The second call throws, so the last alert must appear without "processes" while the first two
  // share what the first call returned.
  AlertWatch watch(nullptr, [&taken]() -> JsonObject {
    if (++taken == 2) {
      throw std::runtime_error("cannot read /proc/stat");
    }
    return JsonObject{{"by_cpu", JsonArray{JsonObject{{"pid", 42}, {"name", "spin"}}}},
                      {"by_memory", JsonArray{}}};
  });
  watch.set_rules_from(Settings{{"alert_1", "ch0 above 5"}, {"alert_2", "ch1 above 5"}});
  watch.add_reading(JsonObject{{"ch0", 6}, {"ch1", 6}}, start);  // both fire: taken once
  watch.add_reading(JsonObject{{"ch0", 7}, {"ch1", 7}}, start + 1s);  // nothing fires
  // Both values fall below their limits, which lets ch0 fire again at the next high reading.
  watch.add_reading(JsonObject{{"ch0", 1}, {"ch1", 1}}, start + 2s);
  // Only ch0 crosses again, at 600 seconds after the start; this is the second call, the one that
  // throws.
  watch.add_reading(JsonObject{{"ch0", 9}, {"ch1", 1}}, start + 10min);
  // Four readings but two calls: one for the pair that fired together and one for the last firing.
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(to_json_text(watch.recent_alerts()),
            R"({"alerts": [{"time": 1700000000.0, "rule": "ch0 above 5", "value": "6", )"
            R"("processes": {"by_cpu": [{"pid": 42, "name": "spin"}], "by_memory": []}}, )"
            R"({"time": 1700000000.0, "rule": "ch1 above 5", "value": "6", )"
            R"("processes": {"by_cpu": [{"pid": 42, "name": "spin"}], "by_memory": []}}, )"
            R"({"time": 1700000600.0, "rule": "ch0 above 5", "value": "9"}]})");
}

// The reading stays the same for all cases while the rule and the last answer vary, so each
// expected text follows from those two alone.
TEST_F(AlertWatchTest, ATestedRuleLooksAtTheNewestReadingOrAnswerOnly) {
  const JsonObject reading{{"cpu_percent", 95.5}};
  const Json answer(JsonObject{{"label", "overheat"}});
  // One request with the answer it is tested against; `expected` is the whole JSON text, so an
  // extra or missing field fails too.
  struct Case {
    JsonObject body;
    Json last_inference;
    std::string expected;
  };
  const Case cases[] = {
      {{{"rule", "cpu_percent above 90"}},
       answer,
       R"({"ok": true, "holds": true, "value": "95.5", "notified": true})"},
      // The duration is not waited for: the test is of this moment.
      {{{"rule", "cpu_percent above 90 for 60 s"}},
       answer,
       R"({"ok": true, "holds": true, "value": "95.5", "notified": true})"},
      {{{"rule", "cpu_percent below 90"}},
       answer,
       R"({"ok": true, "holds": false, "value": null})"},
      {{{"rule", "inference.label equals overheat"}},
       answer,
       R"({"ok": true, "holds": true, "value": "overheat", "notified": true})"},
      {{{"rule", "inference.label equals overheat"}},
       Json(),
       R"({"ok": true, "holds": false, "value": null})"},
      {{{"rule", "inference error"}},
       Json("not an object"),
       R"({"ok": true, "holds": false, "value": null})"},
      {{{"rule", 5}}, answer, R"({"ok": false, "error": "the rule must be text"})"},
      {{}, answer, R"({"ok": false, "error": "the rule must be text"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json_text(m_watch.test_rule(c.body, reading, c.last_inference, std::nullopt, {}, m_start)),
              c.expected)
        << to_json_text(c.body);
  }
  // A rule that is text but does not parse is refused with a reason; the wording is left open and
  // only has to be non-empty.
  const JsonObject bad =
      m_watch.test_rule(JsonObject{{"rule", "cpu_percent abovee 3"}}, reading, answer, std::nullopt,
                        {}, m_start);
  EXPECT_EQ(*bad.find("ok"), Json(false));
  EXPECT_NE(bad.find("error")->as_text(), "");
  // Each test that held was shown, marked as a test; none counts as an alert.
  ASSERT_EQ(m_shown.size(), 3u);
  // Three cases held: the two "above 90" rules and the label with an answer. The rule follows
  // "Test: " in the body, which tells it from a real alert.
  EXPECT_TRUE(m_shown[0].starts_with("ZARVO Desktop|Test: cpu_percent above 90\n95.5 at "))
      << m_shown[0];
  EXPECT_EQ(to_json_text(m_watch.recent_alerts()), R"({"alerts": []})");

  // The desktop's refusal is said in the answer.
  m_refusal = "no notification service on this desktop: no session bus";
  // The rule still holds with its value; the refusal changes only "notified" and adds the reason.
  EXPECT_EQ(to_json_text(m_watch.test_rule(JsonObject{{"rule", "cpu_percent above 90"}}, reading,
                                           answer, std::nullopt, {}, m_start)),
            R"({"ok": true, "holds": true, "value": "95.5", "notified": false, )"
            R"("notify_error": "no notification service on this desktop: no session bus"})");
  // The three from before and the refused one.
  EXPECT_EQ(m_shown.size(), 4u);
}

}  // namespace
}  // namespace zarvo
