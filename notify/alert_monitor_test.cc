/*
 * Drives AlertMonitor with scripted readings, anomaly verdicts and inference answers, and checks
 * which rules fire, what is logged when a rule stops holding, and what the recent and holding
 * lists give back. Each test sets rules parsed from text, then feeds values stamped with a chosen
 * second, so time passes without sleeping. The fixture owns the monitor and a log capture, and its
 * helpers reduce the returned events to rule texts. State builds up in the monitor from call to
 * call, so the steps of a test depend on their order.
 */
#include "notify/alert_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/json_text.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

using std::chrono::seconds;

// A fixed start makes runs independent of the real clock; the expectations rest on differences
// between times alone.
const AlertClock::time_point kStart = AlertClock::from_time_t(1'700'000'000);

AlertClock::time_point at(int second) { return kStart + seconds(second); }

// A text that does not parse is reported as a test failure with the parser's reason and left out,
// so the result can be shorter than the argument.
std::vector<AlertRule> rules(std::initializer_list<const char*> texts) {
  std::vector<AlertRule> out;
  for (const char* text : texts) {
    ParsedAlertRule parsed = parse_alert_rule(text);
    EXPECT_TRUE(parsed.rule.has_value()) << text << ": " << parsed.error;
    if (parsed.rule) {
      out.push_back(std::move(*parsed.rule));
    }
  }
  return out;
}

class AlertMonitorTest : public ::testing::Test {
 protected:
  // Feeds a reading given as JSON text at `second`; returns the rules that fired.
  std::vector<std::string> read(int second, std::string_view reading) {
    // as_object is applied without a check, so a reading has to be given as a JSON object.
    return rules_of(monitor.add_reading(parse_json(reading).as_object(), at(second)));
  }
  std::vector<std::string> flag(int second, double score, std::string_view members) {
    // `members` maps member names to their own scores; the subject keeps them apart from the
    // overall score, as holding_value expects for anomaly rules.
    return rules_of(monitor.add_anomaly(
        anomaly_alert_subject(score, parse_json(members).as_object()), at(second)));
  }
  std::vector<std::string> infer(int second, std::string_view answer) {
    // The answer goes in as a whole Json value, so that a test can also pass one that is no
    // object.
    return rules_of(monitor.add_inference(parse_json(answer), at(second)));
  }
  // Keeps the order of the events and any repeats, so comparing the result also checks the order
  // of firing.
  static std::vector<std::string> rules_of(const std::vector<AlertEvent>& events) {
    std::vector<std::string> out;
    for (const AlertEvent& event : events) {
      out.push_back(event.rule);
    }
    return out;
  }

  // Declared ahead of the monitor, so the capture exists before the monitor is built and is
  // destroyed after it.
  testing::LogCapture log;
  AlertMonitor monitor;
  // A bare {} cannot be an argument of EXPECT_EQ, so the empty result gets a name and a type.
  const std::vector<std::string> none{};
};

TEST_F(AlertMonitorTest, FiresOnceWhileHoldingThenLogsBackToNormalOnce) {
  monitor.set_rules(rules({"cpu_percent above 90", "mem_percent above 50"}));
  EXPECT_EQ(read(0, R"({"cpu_percent": 50, "mem_percent": 10})"), none);
  const std::vector<AlertEvent> first = monitor.add_reading(
      parse_json(R"({"cpu_percent": 95.5, "mem_percent": 60})").as_object(), at(1));
  // Both rules start to hold on the same reading and give one event each, in the order of the
  // rules, with the value as JSON text.
  EXPECT_EQ(first, (std::vector<AlertEvent>{{at(1), "cpu_percent above 90", "95.5"},
                                            {at(1), "mem_percent above 50", "60"}}));
  EXPECT_EQ(read(2, R"({"cpu_percent": 99, "mem_percent": 60})"), none);
  EXPECT_EQ(log.lines(), std::vector<std::string>());

  EXPECT_EQ(read(3, R"({"cpu_percent": 20, "mem_percent": 60})"), none);
  // The rule already cleared at second 3, so this reading must not add a second log line;
  // mem_percent holds throughout and logs nothing.
  EXPECT_EQ(read(4, R"({"cpu_percent": 20, "mem_percent": 60})"), none);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Alert back to normal: cpu_percent above 90"});
  EXPECT_EQ(monitor.recent_alerts(), first);
}

TEST_F(AlertMonitorTest, QuietForFiveMinutesAfterFiring) {
  monitor.set_rules(rules({"ch0 above 5"}));
  EXPECT_EQ(read(0, R"({"ch0": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_EQ(read(10, R"({"ch0": 1})"), none);
  // Holds again within the quiet time: that whole spell stays quiet, even
  // past the end of the quiet time, and its end is not logged.
  EXPECT_EQ(read(299, R"({"ch0": 6})"), none);
  // 400 s after firing the quiet time of 300 s is over, yet the spell began at 299, inside it, and
  // so stays silent to its end.
  EXPECT_EQ(read(400, R"({"ch0": 6})"), none);
  EXPECT_EQ(read(401, R"({"ch0": 1})"), none);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Alert back to normal: ch0 above 5"});
  // Five minutes or more after it last fired, the next spell fires.
  EXPECT_EQ(read(402, R"({"ch0": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_EQ(read(403, R"({"ch0": 1})"), none);
  // Exactly 300 s after the firing at 402: the limit itself already counts as past the quiet time.
  EXPECT_EQ(read(702, R"({"ch0": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_EQ(monitor.recent_alerts().size(), 3u);
}

TEST_F(AlertMonitorTest, DurationRuleFiresAfterHoldingOnEveryReadingForItsTime) {
  monitor.set_rules(rules({"ch0 above 5 for 3 s"}));
  EXPECT_EQ(read(0, R"({"ch0": 6})"), none);
  EXPECT_EQ(read(1, R"({"ch0": 7})"), none);
  EXPECT_EQ(read(2, R"({"ch0": 4})"), none);  // starts the count again
  EXPECT_EQ(read(3, R"({"ch0": 6})"), none);
  EXPECT_EQ(read(4, R"({"ch0": 6})"), none);
  EXPECT_EQ(read(5, R"({"ch0": 6})"), none);
  // The count restarted at second 3, after the 4 at second 2 broke it, so 6 - 3 = 3 s is reached
  // here. The event carries the value of this reading, not of the one that began the spell.
  const std::vector<AlertEvent> fired =
      monitor.add_reading(parse_json(R"({"ch0": 8.25})").as_object(), at(6));
  EXPECT_EQ(fired, (std::vector<AlertEvent>{{at(6), "ch0 above 5 for 3 s", "8.25"}}));
  EXPECT_EQ(read(7, R"({"ch0": 9})"), none);
  EXPECT_EQ(read(8, R"({})"), none);  // a reading without the member ends it
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Alert back to normal: ch0 above 5 for 3 s"});
}

TEST_F(AlertMonitorTest, AnomalyRulesLookAtAnomalyVerdictsOnly) {
  monitor.set_rules(rules({"anomaly above 0.9 for 10 s", "anomaly.ch0 above 0.8"}));
  // A reading or an answer with a member of that name is no verdict.
  EXPECT_EQ(read(0, R"({"anomaly": 1, "ch0": 1})"), none);
  EXPECT_EQ(infer(0, R"({"anomaly": 1, "score": 1})"), none);
  // Starts the 10 s count of the first rule, which is complete at 11; for the second rule 0.5 is
  // still too low.
  EXPECT_EQ(flag(1, 0.95, R"({"ch0": 0.5, "ch1": 0.95})"), none);
  EXPECT_EQ(flag(6, 0.95, R"({"ch0": 0.85, "ch1": 0.95})"),
            std::vector<std::string>{"anomaly.ch0 above 0.8"});
  // The member rule still holds since second 6 and has fired, so only the duration rule is new
  // here.
  EXPECT_EQ(flag(11, 0.92, R"({"ch0": 0.9, "ch1": 0.92})"),
            std::vector<std::string>{"anomaly above 0.9 for 10 s"});
  EXPECT_EQ(flag(12, 0.92, R"({"ch0": 0.9, "ch1": 0.92})"), none);
}

TEST_F(AlertMonitorTest, MissingMembersDoNotHold) {
  monitor.set_rules(rules({"ch3 below 0", "inference.detail.zone equals b"}));
  EXPECT_EQ(read(0, R"({"ch0": -1})"), none);
  // The path stops at "detail", which has no "zone"; the same text under another name does not
  // count.
  EXPECT_EQ(infer(1, R"({"detail": {"area": "b"}})"), none);
  EXPECT_EQ(infer(2, R"({"anomaly": true})"), none);
  EXPECT_EQ(infer(3, R"({"detail": {"zone": "b"}})"),
            std::vector<std::string>{"inference.detail.zone equals b"});
  // A null where the path needs an object ends the spell just as a missing member does.
  EXPECT_EQ(infer(4, R"({"detail": null})"), none);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Alert back to normal: inference.detail.zone equals b"});
}

TEST_F(AlertMonitorTest, InferenceErrorHoldsUntilAnAnswerThatIsNoError) {
  monitor.set_rules(rules({"inference error", "cpu_percent above 90"}));
  const std::vector<AlertEvent> fired =
      monitor.add_inference(parse_json(R"({"error": 503, "detail": "upstream down"})"), at(0));
  EXPECT_EQ(fired, (std::vector<AlertEvent>{{at(0), "inference error", "503: upstream down"}}));
  // Readings leave inference rules alone, and the other way round.
  EXPECT_EQ(read(1, R"({"cpu_percent": 10, "error": 1})"), none);
  // A different error is still the same spell, so it neither fires again nor logs. The cpu_percent
  // in an answer does not reach the reading rule.
  EXPECT_EQ(infer(2, R"({"error": "timed out", "cpu_percent": 99})"), none);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(infer(3, R"({"anomaly": false})"), none);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Alert back to normal: inference error"});
  // An answer that is no object is no error object either.
  EXPECT_EQ(infer(400, R"("error")"), none);
  // 401 s after the first firing the quiet time is over, so the new error fires.
  EXPECT_EQ(infer(401, R"({"error": "refused"})"), std::vector<std::string>{"inference error"});
}

TEST_F(AlertMonitorTest, ReplacedRulesKeepTheStateOfUnchangedTexts) {
  monitor.set_rules(rules({"ch0 above 5", "ch1 above 5 for 2 s"}));
  EXPECT_EQ(read(0, R"({"ch0": 6, "ch1": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_EQ(read(1, R"({"ch0": 6, "ch1": 6})"), none);

  // State goes by rule text, not by position: the list is reordered, has a new rule in the middle
  // and names one rule twice, and neither copy of it may fire again.
  monitor.set_rules(rules({"ch1 above 5 for 2 s", "ch2 above 5", "ch0 above 5", "ch0 above 5"}));
  // ch0 still holds and has fired; ch1's count still runs from second 0.
  EXPECT_EQ(read(2, R"({"ch0": 6, "ch1": 6, "ch2": 6})"),
            (std::vector<std::string>{"ch1 above 5 for 2 s", "ch2 above 5"}));

  // A rule that was dropped comes back as a new rule.
  monitor.set_rules(rules({"ch2 above 5"}));
  monitor.set_rules(rules({"ch0 above 5"}));
  // Only 3 s after its first firing, so this would be quiet had the state survived the list
  // without it. Dropping a rule while it holds logs nothing either.
  EXPECT_EQ(read(3, R"({"ch0": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AlertMonitorTest, ClockSetBackNeverLengthensAWait) {
  monitor.set_rules(rules({"ch0 above 5", "ch1 above 5 for 10 s"}));
  EXPECT_EQ(read(1000, R"({"ch0": 6, "ch1": 6})"), std::vector<std::string>{"ch0 above 5"});
  EXPECT_EQ(read(1001, R"({"ch0": 1, "ch1": 6})"), none);
  // The clock goes back 900 s: the quiet time and the duration count from there.
  EXPECT_EQ(read(100, R"({"ch0": 6, "ch1": 6})"), none);
  // The duration runs from second 100, so 110 completes the 10 s; counting from 1000 would have
  // kept the rule waiting.
  EXPECT_EQ(read(110, R"({"ch0": 1, "ch1": 6})"), std::vector<std::string>{"ch1 above 5 for 10 s"});
  // The quiet time was restarted at 100, so it ends at 400 instead of at 1300.
  EXPECT_EQ(read(400, R"({"ch0": 6, "ch1": 6})"), std::vector<std::string>{"ch0 above 5"});
}

TEST_F(AlertMonitorTest, RecentAlertsKeepTheLastFifty) {
  monitor.set_rules(rules({"ch0 above 5"}));
  for (int spell = 0; spell < 60; ++spell) {
    // Spells start 300 s apart, just enough for each one to fire.
    const int second = spell * 300;
    EXPECT_EQ(monitor.add_reading(JsonObject{{"ch0", spell + 6}}, at(second)).size(), 1u);
    EXPECT_EQ(read(second + 1, R"({"ch0": 0})"), none);
  }
  const std::vector<AlertEvent> recent = monitor.recent_alerts();
  ASSERT_EQ(recent.size(), AlertMonitor::kRecentAlertLimit);
  // Sixty alerts less the ten oldest leave spells 10 to 59, oldest first; the values are spell +
  // 6, hence 16 and 65.
  EXPECT_EQ(recent.front(), (AlertEvent{at(10 * 300), "ch0 above 5", "16"}));
  EXPECT_EQ(recent.back(), (AlertEvent{at(59 * 300), "ch0 above 5", "65"}));
}

TEST_F(AlertMonitorTest, WorkerSettingsAndPageMayUseItAtOnce) {
  monitor.set_rules(rules({"ch0 above 5"}));
  // Only the main thread replaces rules and reads the list while this one feeds readings; ch0 is
  // in every list, so its 200 firings do not depend on how the threads interleave.
  std::thread worker([&] {
    for (int spell = 0; spell < 200; ++spell) {
      monitor.add_reading(JsonObject{{"ch0", 6}}, at(spell * 300));
      monitor.add_reading(JsonObject{{"ch0", 0}}, at(spell * 300 + 1));
    }
  });
  for (int round = 0; round < 200; ++round) {
    monitor.set_rules(rules({"ch0 above 5", round % 2 == 0 ? "ch1 above 5" : "ch2 above 5"}));
    EXPECT_LE(monitor.recent_alerts().size(), AlertMonitor::kRecentAlertLimit);
  }
  // Joining first means all firings are in before the final count, which must then sit exactly at
  // the limit.
  worker.join();
  EXPECT_EQ(monitor.recent_alerts().size(), AlertMonitor::kRecentAlertLimit);
}

TEST_F(AlertMonitorTest, HoldingRulesAreThoseThatHoldUntilTheyClear) {
  monitor.set_rules(rules({"cpu_percent above 90 for 2 s", "inference.anomaly is true",
                           "mem_percent above 50"}));
  read(0, R"({"cpu_percent": 95, "mem_percent": 60})");
  // The duration has not passed for the first rule yet.
  EXPECT_EQ(monitor.holding_rules(), std::vector<std::string>{"mem_percent above 50"});
  // Two seconds of holding complete the first rule's duration, while mem_percent drops out on the
  // same reading.
  read(2, R"({"cpu_percent": 95, "mem_percent": 10})");
  infer(3, R"({"anomaly": true})");
  EXPECT_EQ(monitor.holding_rules(),
            (std::vector<std::string>{"cpu_percent above 90 for 2 s", "inference.anomaly is true"}));
  // An answer holds until the next one; a quiet spell of holding still holds.
  read(4, R"({"cpu_percent": 10, "mem_percent": 10})");
  infer(5, R"({"anomaly": false})");
  EXPECT_EQ(monitor.holding_rules(), none);
  read(6, R"({"cpu_percent": 10, "mem_percent": 70})");
  EXPECT_EQ(read(7, R"({"cpu_percent": 10, "mem_percent": 10})"), none);
  // Second 8 is within 300 s of the firing at second 0, so nothing fires, yet the rule counts as
  // holding below.
  EXPECT_EQ(read(8, R"({"cpu_percent": 10, "mem_percent": 70})"), none);
  EXPECT_EQ(monitor.holding_rules(), std::vector<std::string>{"mem_percent above 50"});
}

}  // namespace
}  // namespace zarvo
