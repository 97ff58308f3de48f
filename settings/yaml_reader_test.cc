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
      {",", "line 1, column 1: a ',' outside a flow sequence or mapping"},
      {"[a], b\n", "line 1, column 4: a ',' outside a flow sequence or mapping"},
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

// The SettingsError message of reading `text`, or "(read)".
std::string failure(const std::string& text) {
  try {
    read_settings_yaml(text);
  } catch (const SettingsError& error) {
    return error.what();
  }
  return "(read)";
}

// `levels` sequences or mappings nested in one another under the key "a".
std::string nested(int levels, std::string_view style) {
  std::string text = "a: ";
  if (style == "flow") {
    text += std::string(static_cast<size_t>(levels), '[') + std::string(levels, ']');
  } else if (style == "block sequence") {
    text += "\n";
    for (int level = 0; level < levels; ++level) {
      text += std::string(2 * static_cast<size_t>(level), ' ') + "-\n";
    }
  } else if (style == "compact sequence") {  // - - - x, each "- " a sequence
    text += "\n";
    for (int level = 0; level < levels; ++level) {
      text += "- ";
    }
    text += "x\n";
  } else {  // block mappings, the last one "k:" with an empty value
    text += "\n";
    for (int level = 1; level <= levels; ++level) {
      text += std::string(2 * static_cast<size_t>(level), ' ') + "k:\n";
    }
  }
  return text;
}

TEST(YamlReaderTest, RefusesNestingDeeperThan64Levels) {
  // The root mapping is the first level.
  for (std::string_view style : {"flow", "block sequence", "compact sequence", "block mappings"}) {
    EXPECT_EQ(failure(nested(63, style)), "(read)") << style;
    const std::string message = failure(nested(64, style));
    EXPECT_NE(message.find("nested deeper than 64 levels"), std::string::npos)
        << style << ": " << message;
    EXPECT_TRUE(message.starts_with("line ")) << style << ": " << message;
  }
  // Refused before the parser's recursion gets deep, however deep the text goes.
  std::string maps;
  std::string dashes;
  for (int level = 0; level < 100'000; ++level) {
    maps += "{a: ";
    dashes += "- ";
  }
  for (const std::string& text :
       {"a: " + std::string(100'000, '[') + std::string(100'000, ']'),
        maps + std::string(100'000, '}'), dashes + "x\n"}) {
    const std::string message = failure(text);
    EXPECT_TRUE(message.starts_with("line 1, column ")) << message;
    EXPECT_TRUE(message.ends_with(": sequences and mappings nested deeper than 64 levels"))
        << message;
  }
}

TEST(YamlReaderTest, RefusesAliasesThatNestTooDeep) {
  // Each alias adds the levels of what it names; a collection can even hold itself.
  std::string piled = "a0: &a0 " + std::string(30, '[') + std::string(30, ']') + "\n";
  for (int level = 1; level < 3; ++level) {
    piled += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " " +
             std::string(30, '[') + "*a" + std::to_string(level - 1) + std::string(30, ']') +
             "\n";
  }
  for (const std::string& text : {piled, std::string("a: &x [*x]\n"),
                                   std::string("a: &x {k: *x}\n")}) {
    const std::string message = failure(text);
    EXPECT_NE(message.find("nested deeper than 64 levels once its aliases are expanded"),
              std::string::npos)
        << text << " gave: " << message;
  }
}

}  // namespace
}  // namespace zarvo
