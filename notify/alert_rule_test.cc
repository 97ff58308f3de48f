/*
 * Checks rule parsing and rule evaluation through tables of cases. Rule texts go through
 * parse_alert_rule and are compared either with a complete AlertRule or with the exact reason for
 * refusal. Evaluation cases then run a parsed rule, in one test after its aliases are resolved,
 * against a subject and compare the returned text, where nullopt means that the rule does not
 * hold. No state passes between cases, so their order is free.
 */
#include "notify/alert_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

using Seconds = std::chrono::duration<double>;

// Builds the expected rule by position, so the argument list below has to follow the order of the
// fields in AlertRule. The defaults equal the field defaults there, which lets a case leave out
// whatever its test does not use.
AlertRule rule_of(std::string text, AlertSource source, std::string path, AlertTest test,
                  std::string expected = {}, double limit = 0, double hold_for = 0) {
  return {std::move(text),     source, std::move(path),  test,
          std::move(expected), limit,  Seconds(hold_for)};
}

// Covers each source and test in its accepted spellings, including mixed letter case in keywords,
// odd spacing and durations.
TEST(ParseAlertRule, ValidRules) {
  struct Case {
    std::string text;
    AlertRule expected;
  };
  const AlertSource reading = AlertSource::reading;
  const AlertSource inference = AlertSource::inference;
  // The rule text loses only the white space at its ends: " \tch3 below -1.5e3 \n" is kept as "ch3
  // below -1.5e3" with the limit -1500. Keywords may be written in capitals without the stored
  // text changing, and 9_0 reads as 90. Names that merely begin with inference or anomaly, such as
  // inference_count, belong to readings because no dot follows the word.
  const Case cases[] = {
      {"cpu_percent above 90",
       rule_of("cpu_percent above 90", reading, "cpu_percent", AlertTest::above, {}, 90)},
      {" \tch3 below -1.5e3 \n",
       rule_of("ch3 below -1.5e3", reading, "ch3", AlertTest::below, {}, -1500)},
      {"cpu_percent ABOVE 9_0 For 30 S", rule_of("cpu_percent ABOVE 9_0 For 30 S", reading,
                                                 "cpu_percent", AlertTest::above, {}, 90, 30)},
      {"temperatures.cpu above 80 for 2.5 s",
       rule_of("temperatures.cpu above 80 for 2.5 s", reading, "temperatures.cpu", AlertTest::above,
               {}, 80, 2.5)},
      {"battery_plugged is FALSE",
       rule_of("battery_plugged is FALSE", reading, "battery_plugged", AlertTest::is_false)},
      {"ch0_raw equals on for 5 s",
       rule_of("ch0_raw equals on for 5 s", reading, "ch0_raw", AlertTest::equals, "on", 0, 5)},
      // Not a duration: the rest of the rule is the text.
      {"ch0_raw equals for",
       rule_of("ch0_raw equals for", reading, "ch0_raw", AlertTest::equals, "for")},
      {"inference.anomaly is true",
       rule_of("inference.anomaly is true", inference, "anomaly", AlertTest::is_true)},
      {"Inference.detail.zone equals b",
       rule_of("Inference.detail.zone equals b", inference, "detail.zone", AlertTest::equals, "b")},
      {"inference.label equals  needs  a\tlook ",
       rule_of("inference.label equals  needs  a\tlook", inference, "label", AlertTest::equals,
               "needs  a\tlook")},
      {"inference.error above 499",
       rule_of("inference.error above 499", inference, "error", AlertTest::above, {}, 499)},
      {"inference_count above 3",
       rule_of("inference_count above 3", reading, "inference_count", AlertTest::above, {}, 3)},
      {"inference error",
       rule_of("inference error", AlertSource::inference_error, "", AlertTest::is_true)},
      {"INFERENCE ERROR is false",
       rule_of("INFERENCE ERROR is false", AlertSource::inference_error, "", AlertTest::is_false)},
      {"anomaly above 0.9 for 10 s",
       rule_of("anomaly above 0.9 for 10 s", AlertSource::anomaly, "", AlertTest::above, {}, 0.9,
               10)},
      {"Anomaly.temperature above 0.8",
       rule_of("Anomaly.temperature above 0.8", AlertSource::anomaly, "temperature",
               AlertTest::above, {}, 0.8)},
      {"anomaly_count above 1",
       rule_of("anomaly_count above 1", reading, "anomaly_count", AlertTest::above, {}, 1)},
  };
  for (const Case& c : cases) {
    const ParsedAlertRule parsed = parse_alert_rule(c.text);
    // Fatal on purpose: the next line dereferences the rule, which must not happen when there is
    // none.
    ASSERT_TRUE(parsed.rule.has_value()) << c.text << ": " << parsed.error;
    // Compares all fields, so a limit or text left behind by a test that does not use it would
    // show up too.
    EXPECT_EQ(*parsed.rule, c.expected) << c.text;
    EXPECT_EQ(parsed.error, "") << c.text;
  }
}

// The reasons are meant to stand beside a settings field, so they are compared word for word; a
// change of wording in the parser has to be repeated here.
TEST(ParseAlertRule, InvalidRulesSayWhy) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Mirrors the list of tests inside the parser, which is private to it.
  const std::string tests = "is true, is false, equals TEXT, above N or below N";
  // Several rows pin down which check comes first. "inference.label equals   for 5 s" has both a
  // duration that its source does not allow and no text to compare with, and the duration is what
  // gets reported. In "above 90 for 30 seconds" the last word is not s, so no duration is taken
  // off and the leftover "for" gives the hint. "for 5 s" is a complete duration with nothing in
  // front of it.
  const Case cases[] = {
      {"", "the rule is empty"},
      {" \t ", "the rule is empty"},
      {"cpu_percent", "'cpu_percent' needs a test: " + tests},
      {"cpu_percent exceeds 5", "unknown test 'exceeds': use " + tests},
      {"cpu_percent above", "'above' takes a number"},
      {"cpu_percent Below ninety", "'below' takes a number, not 'ninety'"},
      {"cpu_percent above nan", "'above' takes a number, not 'nan'"},
      {"cpu_percent above 90 percent", "unexpected 'percent' after 'above 90'"},
      {"cpu_percent is", "'is' takes true or false"},
      {"cpu_percent is maybe", "'is' takes true or false, not 'maybe'"},
      {"cpu_percent is true now", "unexpected 'now' after 'is true'"},
      {"cpu_percent above 90 for 30", "write the duration at the end as 'for N s'"},
      {"cpu_percent above 90 for 30 seconds", "write the duration at the end as 'for N s'"},
      {"cpu_percent above 90 for x s", "'for' takes a number of seconds, not 'x'"},
      {"cpu_percent above 90 for -1 s", "'for' takes a number of seconds, not '-1'"},
      {"cpu_percent above 90 for inf s", "'for' takes a number of seconds, not 'inf'"},
      {"for 5 s", "the rule needs a source and a test before 'for'"},
      {"inference.label equals", "'equals' needs a text to compare with"},
      {"inference.label equals   for 5 s", "'for N s' applies to reading and anomaly sources only"},
      {"inference.anomaly is true for 5 s", "'for N s' applies to reading and anomaly sources only"},
      {"inference error for 5 s", "'for N s' applies to reading and anomaly sources only"},
      {"inference", "'inference' is followed by '.' and a member (inference.anomaly) or 'error'"},
      {"inference anomaly is true",
       "'inference' is followed by '.' and a member (inference.anomaly) or 'error'"},
      {"inference. is true", "'inference.' does not name a member of the inference answer"},
      {"anomaly. above 0.5", "'anomaly.' does not name a member of the reading"},
      {"anomaly", "'anomaly' needs a test: " + tests},
      {"inference.detail..zone is true",
       "'inference.detail..zone' does not name a member of the inference answer"},
      {"inference.detail. is true",
       "'inference.detail.' does not name a member of the inference answer"},
      {"inference error above 500",
       "'inference error' takes no test, or is true or is false; inference.error reads the "
       "error's value"},
      {"inference error is true again",
       "'inference error' takes no test, or is true or is false; inference.error reads the "
       "error's value"},
  };
  for (const Case& c : cases) {
    const ParsedAlertRule parsed = parse_alert_rule(c.text);
    // Not fatal, so every row is checked even after one fails.
    EXPECT_FALSE(parsed.rule.has_value()) << c.text;
    EXPECT_EQ(parsed.error, c.reason) << c.text;
  }
}

// A subject's members, from JSON text.
JsonObject members(std::string_view json) { return parse_json(json).as_object(); }

// A rule that fails to parse is recorded as a failure before nullopt is returned. Otherwise a
// misspelt rule would pass in any row that expects the rule not to hold.
std::optional<std::string> value_for(std::string_view rule_text, std::string_view subject) {
  const ParsedAlertRule parsed = parse_alert_rule(rule_text);
  if (!parsed.rule) {
    ADD_FAILURE() << rule_text << ": " << parsed.error;
    return std::nullopt;
  }
  return holding_value(*parsed.rule, members(subject));
}

// Pairs a rule with a subject for each kind of value. The subject is written in the shape the
// rule's source calls for: a reading, an answer, or an object with "score" and "members".
TEST(HoldingValue, TestsOnMembers) {
  struct Case {
    std::string rule;
    std::string subject;
    std::optional<std::string> value;  // nullopt: does not hold
  };
  // A limit is strict, so 90 is not above 90. The returned text is the value as it was given, not
  // the number read from it: " 95 " keeps its blanks and 1.0 stays "1.0". The quoted "overheat"
  // matches through the JSON text, yet the result has no quotes. With both "detail.zone" and a
  // nested zone present, the whole name wins. anomaly.score asks for a member of that name, so an
  // overall score of 1.0 does not help when "members" is empty.
  const Case cases[] = {
      {"cpu_percent above 90", R"({"cpu_percent": 95.5})", "95.5"},
      {"cpu_percent above 90", R"({"cpu_percent": 90})", std::nullopt},
      {"cpu_percent above 90", R"({"mem_percent": 95})", std::nullopt},
      {"cpu_percent above 90", R"({"cpu_percent": " 95 "})", " 95 "},
      {"cpu_percent above 90", R"({"cpu_percent": "high"})", std::nullopt},
      {"cpu_percent above 90", R"({"cpu_percent": true})", std::nullopt},
      {"cpu_percent above 90", R"({"cpu_percent": NaN})", std::nullopt},
      {"cpu_percent below 5", R"({"cpu_percent": -Infinity})", "-Infinity"},
      {"net_bytes_recv above 1e19", R"({"net_bytes_recv": 18446744073709551615})",
       "18446744073709551615"},
      {"battery_plugged is true", R"({"battery_plugged": 1.0})", "1.0"},
      {"battery_plugged is true", R"({"battery_plugged": 0.0})", std::nullopt},
      {"battery_plugged is false", R"({"battery_plugged": 0})", "0"},
      {"flag is true", R"({"flag": "true"})", std::nullopt},
      {"flag is false", R"({"flag": null})", std::nullopt},
      {"inference.anomaly is true", R"({"anomaly": true})", "true"},
      {"inference.anomaly is true", R"({"anomaly": false})", std::nullopt},
      {"inference.anomaly is false", R"({"anomaly": false})", "false"},
      {"inference.label equals overheat", R"({"label": "overheat"})", "overheat"},
      {"inference.label equals \"overheat\"", R"({"label": "overheat"})", "overheat"},
      {"inference.label equals Overheat", R"({"label": "overheat"})", std::nullopt},
      {"inference.label equals over heat", R"({"label": "over heat"})", "over heat"},
      {"inference.count equals 5", R"({"count": 5.0})", "5.0"},
      {"inference.count equals 5", R"({"count": "5.0"})", std::nullopt},
      {"inference.tags equals [\"a\", \"b\"]", R"({"tags": ["a", "b"]})", R"(["a", "b"])"},
      {"inference.label equals null", R"({"label": null})", "null"},
      {"inference.detail.zone equals b", R"({"detail": {"zone": "b"}})", "b"},
      {"inference.detail.zone equals b", R"({"detail": {"zone": "c"}})", std::nullopt},
      {"inference.detail.zone equals b", R"({"detail": "zone b"})", std::nullopt},
      {"inference.detail.zone equals b", R"({"detail": {}})", std::nullopt},
      {"inference.detail.zone equals b", R"({"detail.zone": "b", "detail": {"zone": "c"}})", "b"},
      {"inference.a.b.c above 1", R"({"a": {"b": {"c": 2}}})", "2"},
      {"temperatures.cpu above 80", R"({"temperatures": {"cpu": 85}})", "85"},
      {"inference.error above 499", R"({"error": 503, "detail": "busy"})", "503"},
      {"inference error", R"({"error": 503, "detail": "upstream down"})", "503: upstream down"},
      {"inference error", R"({"error": "connection refused"})", "connection refused"},
      {"inference error", R"({"error": 500, "detail": ""})", "500"},
      {"inference error", R"({"anomaly": false})", std::nullopt},
      {"inference error", R"({})", std::nullopt},
      {"inference error is false", R"({"anomaly": false})", "no error"},
      {"inference error is false", R"({"error": 503})", std::nullopt},
      {"anomaly above 0.9", R"({"score": 0.95, "members": {"ch0": 0.95}})", "0.95"},
      {"anomaly above 0.9", R"({"score": 0.5, "members": {"ch0": 0.5}})", std::nullopt},
      {"anomaly.ch0 above 0.8", R"({"score": 0.95, "members": {"ch0": 0.95}})", "0.95"},
      {"anomaly.ch1 above 0.8", R"({"score": 0.95, "members": {"ch0": 0.95}})", std::nullopt},
      // A member whose name has a dot is named whole, never as a path.
      {"anomaly.temp.cpu above 0.8", R"({"score": 1.0, "members": {"temp.cpu": 1.0}})", "1.0"},
      {"anomaly.score above 0.8", R"({"score": 1.0, "members": {}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals keeps a value whose text is empty apart from a rule that does not hold.
    EXPECT_EQ(value_for(c.rule, c.subject), c.value) << c.rule << " on " << c.subject;
  }
}

// A serial channel's name reads its key's member: of the reading, and of the
// anomaly scores; the answer's members and the keys themselves are as before.
TEST(HoldingValue, ANameReadsTheMemberItStandsFor) {
  // Name first, then the member it stands for, as with_member_aliases expects.
  const MemberAliases aliases = {{"temperature", "ch0"}, {"pressure", "ch1"}};
  struct Case {
    std::string rule;
    std::string subject;
    std::optional<std::string> value;
  };
  // Once temperature stands for ch0, a member really called temperature is no longer read, as the
  // fourth row shows. The duration in the second row has no influence: 79 is simply not above 80.
  // The last row has both names in an answer and must give "hot", since inference paths are not
  // resolved.
  const Case cases[] = {
      {"temperature above 80", R"({"ch0": 85, "ch1": 1})", "85"},
      {"temperature above 80 for 5 s", R"({"ch0": 79})", std::nullopt},
      {"pressure below 2", R"({"ch0": 85, "ch1": 1})", "1"},
      {"temperature above 80", R"({"temperature": 85})", std::nullopt},
      {"Temperature above 80", R"({"ch0": 85})", std::nullopt},  // names, like members, keep case
      {"ch0 above 80", R"({"ch0": 85})", "85"},
      {"level above 1", R"({"level": 2})", "2"},
      {"anomaly.temperature above 0.8", R"({"score": 0.9, "members": {"ch0": 0.9}})", "0.9"},
      {"anomaly above 0.8", R"({"score": 0.9, "members": {}})", "0.9"},
      {"inference.temperature equals hot", R"({"temperature": "hot", "ch0": "cold"})", "hot"},
  };
  for (const Case& c : cases) {
    const ParsedAlertRule parsed = parse_alert_rule(c.rule);
    ASSERT_TRUE(parsed.rule.has_value()) << c.rule << ": " << parsed.error;
    // Resolving works on a copy, so the parsed rule is still there to compare with.
    const AlertRule resolved = with_member_aliases(*parsed.rule, aliases);
    // The text names the rule in events and logs, so it has to stay what the user wrote even
    // though the path changes.
    EXPECT_EQ(resolved.text, parsed.rule->text) << c.rule;
    EXPECT_EQ(holding_value(resolved, members(c.subject)), c.value) << c.rule << " on " << c.subject;
  }
}

// Guards two things at once: the cut counts code points instead of bytes, and it affects the
// returned text only, not the comparison.
TEST(HoldingValue, LongValuesAreCutByCodePoints) {
  const std::string long_text(150, 'x');
  // 120 letters and two accented ones are 122 code points but 124 bytes, so counting bytes would
  // give a different result.
  const std::string accents = std::string(120, 'x') + "\xC3\xA9\xC3\xA9";  // "éé" at the end
  JsonObject subject;
  // 300 characters, well over the limit of 200.
  subject.set("label", long_text + long_text);
  subject.set("note", accents + accents);
  // The rule holds the full 300 characters, so it can match only if the value is compared before
  // it is cut.
  const ParsedAlertRule label = parse_alert_rule("inference.label equals " + long_text + long_text);
  const ParsedAlertRule note = parse_alert_rule("inference.note equals " + accents + accents);
  // Stops here if either rule is missing, as both are dereferenced below.
  ASSERT_TRUE(label.rule && note.rule);

  EXPECT_EQ(holding_value(*label.rule, subject), std::string(kAlertValueLength, 'x'));
  // 122 code points, then the first 78 of the second copy.
  EXPECT_EQ(holding_value(*note.rule, subject), accents + std::string(78, 'x'));
}

}  // namespace
}  // namespace zarvo
