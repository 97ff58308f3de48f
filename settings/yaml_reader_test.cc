#include "settings/yaml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;

TEST(YamlReaderTest, ReadsAMappingWithYaml11Values) {
  const Settings settings = read_settings_yaml(
      "# hand-edited\n"
      "api_key:\n"
      "infer_interval: \"300\"\n"
      "sample_hz: 2 # fast\n"
      "enabled: on\n"
      "quiet: off\n"
      "ratio: !!float 1\n"
      "count: !!int \"12\"\n"
      "port: !!str 8080\n"
      "when: 2001-12-14\n"
      "single: 'it''s'\n"
      "escaped: \"tab\\there \\u00e9\"\n"
      "list: [1, two, {three: 3.0}]\n"
      "nested:\n"
      "  a: ~\n"
      "  b:\n"
      "    - yes\n"
      "1: numeric key\n"
      "~: null key\n"
      "api_key: later\n");
  EXPECT_EQ(shown(settings),
            "{\"api_key\": \"later\", \"infer_interval\": \"300\", \"sample_hz\": 2, "
            "\"enabled\": true, \"quiet\": false, \"ratio\": 1.0, \"count\": 12, "
            "\"port\": \"8080\", \"when\": \"2001-12-14\", \"single\": \"it's\", "
            "\"escaped\": \"tab\\there \\u00e9\", "
            "\"list\": [1, \"two\", {\"three\": 3.0}], "
            "\"nested\": {\"a\": null, \"b\": [true]}, "
            "\"1\": \"numeric key\", \"~\": \"null key\"}");
}

TEST(YamlReaderTest, DocumentsThatCountAsFalseGiveEmptySettings) {
  for (std::string_view text : {"", "# only a comment\n", "---\n", "~", "false", "0", "0.0", "''",
                                "[]", "{}", "\xEF\xBB\xBF"}) {
    EXPECT_TRUE(read_settings_yaml(text).empty()) << text;
  }
}

TEST(YamlReaderTest, RefusesWhatIsNotOneMappingOfPlainData) {
  struct BadCase {
    std::string_view text;
    std::string_view message_part;
  };
  const BadCase cases[] = {
      {"a: b: c\n", "line 1, column 5: "},
      {"a: 1\n  b: 2\n", "line 2, column 4: "},
      {"a: 1\nb: [1, 2\n", "line 3, column 1: "},
      {"a: 1\n---\nb: 2\n", "line 3, column 1: expected a single document"},
      {"a: 1\n---\n", "expected a single document"},
      {"just text\n", "not a mapping but a text"},
      {"- 1\n- 2\n", "not a mapping but a sequence"},
      {"42", "not a mapping but an integer"},
      {"a: !custom x\n", "line 1, column 4: unsupported tag !custom"},
      {"a: !!binary R0lG\n", "unsupported tag !!binary"},
      {"a: !!set {x}\n", "unsupported tag !!set on a mapping"},
      {"a: !!int abc\n", "\"abc\" cannot be read as !!int"},
      {"[a, b]: 1\n", "a mapping key must be a scalar"},
  };
  for (const BadCase& c : cases) {
    try {
      read_settings_yaml(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
          << c.text << " gave: " << error.what();
    }
  }
}

TEST(YamlReaderTest, RefusesAliasesThatExpandWithoutEnd) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 8; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) {
      text += (i == 0 ? "" : ", ") + previous;
    }
    text += "]\n";
  }
  try {
    read_settings_yaml(text);
    ADD_FAILURE() << "ten million values were expanded";
  } catch (const SettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("too many values"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace zarvo
