/*
 * Runs the two readers of the alert rules over one JSON text. The first test expects an entry for
 * each key that holds a value, with a rule or an error; the second expects only the good rules,
 * with the others logged. Both draw on the same text, so a key added there can change both
 * results.
 */
#include "notify/alert_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

// alert_10 comes first because neither the order here nor the order of the keys as text (alert_1,
// alert_10, alert_2) is the expected one.
const char* const kSettings = R"({
  "alert_10": "ch1 below 2",
  "alert_2": "ch0 above 1",
  "alert_1": "ch0 is hot",
  "alert_x": "ch0 above 1",
  "alert_0": "ch0 above 1",
  "alert_03": "ch0 above 1",
  "alert_4": "",
  "alert_5": null,
  "alert_6": 5,
  "alert_7": "ch0 above 1",
  "cpu_alert_8": "ch0 above 1",
  "api_url": "https://example.test"
})";

TEST(AlertSettings, RuleKeysInTheOrderOfTheirNumbers) {
  const std::vector<AlertRuleSetting> read = read_alert_settings(parse_json(kSettings).as_object());
  std::vector<std::string> keys;
  for (const AlertRuleSetting& setting : read) {
    keys.push_back(setting.key);
  }
  ASSERT_EQ(keys,
            (std::vector<std::string>{"alert_1", "alert_2", "alert_6", "alert_7", "alert_10"}));
  EXPECT_FALSE(read[0].rule.has_value());
  EXPECT_EQ(read[0].error, "'is' takes true or false, not 'hot'");
  EXPECT_EQ(read[1].rule->text, "ch0 above 1");
  EXPECT_EQ(read[2].error, "the rule must be text");
  EXPECT_EQ(read[4].rule->text, "ch1 below 2");
}

TEST(AlertSettings, UsableRulesLogTheOthersAndCountEachTextOnce) {
  testing::LogCapture log("[%l] %v");
  const std::vector<AlertRule> rules = usable_alert_rules(parse_json(kSettings).as_object());
  std::vector<std::string> texts;
  for (const AlertRule& rule : rules) {
    texts.push_back(rule.text);
  }
  // alert_2 and alert_7 hold the same text, which comes out once.
  EXPECT_EQ(texts, (std::vector<std::string>{"ch0 above 1", "ch1 below 2"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[warning] Alert rule alert_1 ignored: 'is' takes true or false, not "
                             "'hot'",
                             "[warning] Alert rule alert_6 ignored: the rule must be text"}));
}

}  // namespace
}  // namespace zarvo
