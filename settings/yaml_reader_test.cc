/*
 * These tests fix how settings text in YAML 1.1 is read, by passing short documents to
 * read_settings_yaml and comparing what comes back. A successful read is turned into JSON text by
 * shown, so one string comparison covers types, values and member order at once. A refused
 * document surfaces as a SettingsError, whose message is checked either in full, usually through
 * the helper failure, or by a part of it. Lines and columns in those messages count from 1. Tables
 * of cases cover the syntax corners, while the documents for the nesting and expansion limits are
 * built in loops.
 */
#include "settings/yaml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;

// A repeated key keeps its first place but takes its last value: api_key is empty at the top and
// "later" at the end, and comes out first with "later". Keys stay text, so 1 and ~ give "1" and
// "~", although ~ as a value is null. Quotes keep "300" a text, but an explicit !!int makes a
// number of the quoted "12". A whole number under !!float becomes 1.0, and a date stays the text
// it was written as.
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

// Empty and false-like documents stand for no settings at all rather than an error. The value
// decides, not only the type: 0 is accepted here, while 42 is refused below as an integer where a
// mapping belongs. The last text is a UTF-8 byte order mark with nothing after it.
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
  // Some parts pin the position and others only the wording, because the search accepts a match
  // anywhere in the message. For "a: b: c" the fault is at the second value's start, column 4,
  // plus the colon after it, hence column 5.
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
      // Reached only when the read returns without throwing. ADD_FAILURE does not leave the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
          << c.text << " gave: " << error.what();
    }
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

// A quote left open would take in the lines below it, and a save would then
// write them as one value and replace the keys it took with their defaults.
TEST(YamlReaderTest, RefusesAQuotedScalarLeftOpen) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"api_url: \"unterminated\n",
       "line 1, column 10: a quoted scalar with no closing \" before the end of the file"},
      {"service: \"abc'\ninfer_interval: 60\n",
       "line 1, column 10: a quoted scalar with no closing \" before the end of the file"},
      {"service: 'abc\"\ninfer_interval: 60\n\n",
       "line 1, column 10: a quoted scalar with no closing ' before the end of the file"},
      {"a: 1\nb: \"ends in an escaped quote\\\"\n",
       "line 2, column 4: a quoted scalar with no closing \" before the end of the file"},
      {"a: 'ends in a doubled quote''\n",
       "line 1, column 4: a quoted scalar with no closing ' before the end of the file"},
      {"a: !!str &x\n  \"tagged\n",
       "line 2, column 3: a quoted scalar with no closing \" before the end of the file"},
      {"\"key\n: 1\n",
       "line 1, column 1: a quoted scalar with no closing \" before the end of the file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(std::string(c.text)), c.message) << c.text;
  }
  // Quotes closed by the last character, or holding the other kind, still read.
  EXPECT_EQ(shown(read_settings_yaml("a: \"x\\\\\"\nb: 'it''s'\nc: \"it's\"\nd: '\"'\n"
                                     "e: &it's \"v\"\nf: \"g\n  h\"\n")),
            "{\"a\": \"x\\\\\", \"b\": \"it's\", \"c\": \"it's\", \"d\": \"\\\"\", "
            "\"e\": \"v\", \"f\": \"g h\"}");
}

// The text of "b" sets the escapes directly beside raw multi-byte characters. After the é (C3 A9)
// comes a lone 0x85, which must become C2 85, while the bytes of the é, ü and … around it must be
// copied as whole sequences and not be altered.
TEST(YamlReaderTest, EscapesGiveTheirCharactersAsUtf8) {
  EXPECT_EQ(shown(read_settings_yaml("a: \"\\N|\\_|\\L|\\P|\\x85|\\e\"\n"
                                     "b: \"caf\xC3\xA9\\N\xC3\xBC\\_\xE2\x80\xA6\"\n")),
            "{\"a\": \"\\u0085|\\u00a0|\\u2028|\\u2029|\\u0085|\\u001b\", "
            "\"b\": \"caf\\u00e9\\u0085\\u00fc\\u00a0\\u2026\"}");
}

// YAML 1.1 ends lines at CR, LF, CR LF and NEL alike.
TEST(YamlReaderTest, ReadsEveryLineBreakOfYaml11) {
  // Joined with + where a letter follows, because a C++ hex escape takes in all hex digits after
  // it: "\x85b" would be read as one escape.
  const std::string nel = "\xC2\x85";
  const std::string expected =
      "{\"a\": 1, \"q\": \"x y\", \"l\": \"p\\n\\nr\\n\", \"f\": \"p r\\n\"}";
  for (std::string_view line_end : {"\n", "\r\n", "\r", "\xC2\x85"}) {
    std::string text = "a: 1\nq: \"x\n  y\"\nl: |\n  p\n\n  r\nf: >\n  p\n  r\n";
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
      text.replace(at, 1, line_end);
      // Continue after the inserted line end. Otherwise the search would find the LF in "\n" or
      // "\r\n" again and the loop would never finish.
      at += line_end.size();
    }
    EXPECT_EQ(shown(read_settings_yaml(text)), expected) << ::testing::PrintToString(text);
  }
  // A NEL between double quotes folds as a line break does.
  EXPECT_EQ(shown(read_settings_yaml("q: \"a" + nel + "b\"\nr: \"a " + nel + nel + "  b\"\n")),
            "{\"q\": \"a b\", \"r\": \"a\\nb\"}");
  // Positions count lines at each of them.
  EXPECT_EQ(failure("a: 1\rb: 2" + nel + "c: [\r"),
            "line 4, column 1: end of sequence flow not found");
}

TEST(YamlReaderTest, RefusesCharactersThatAYamlFileCannotHold) {
  EXPECT_EQ(failure("a: 1\nb: x\x01y\n"),
            "line 2, column 5: the character U+0001 cannot stand in a YAML file (between double "
            "quotes, an escape can give it)");
  // Valid UTF-8 and quotes do not help a raw control character: C2 9B decodes to (0x02 << 6) |
  // 0x1B = 0x9B, which lies between the allowed U+0085 and U+00A0.
  EXPECT_EQ(failure("a: \"\xC2\x9B\"\n"),
            "line 1, column 5: the character U+009B cannot stand in a YAML file (between double "
            "quotes, an escape can give it)");
  EXPECT_EQ(failure("a: \xEF\xBF\xBF\n"),
            "line 1, column 4: the character U+FFFF cannot stand in a YAML file (between double "
            "quotes, an escape can give it)");
  // The escape \x01 passes because the file itself holds only a backslash and printable
  // characters. A raw tab, U+FEFF inside the text and U+00A0 are all in the allowed ranges.
  EXPECT_EQ(shown(read_settings_yaml("a: \"\\x01\"\nb: \"\tx\xEF\xBB\xBF\xC2\xA0\"\n")),
            "{\"a\": \"\\u0001\", \"b\": \"\\tx\\ufeff\\u00a0\"}");
}

// Block scalars end with the line break of their last line, and with the
// keep indicator one more for each empty line after it.
TEST(YamlReaderTest, BlockScalarsKeepTheirTrailingLineBreaks) {
  // In the ">+1" case the value starts with 2 spaces and its first line with 3, so
  // with_kept_line_breaks takes the indentation to be 1. It then counts one empty line after "b"
  // and adds the missing break, giving two. After the more indented "more" line the breaks are
  // already complete, so nothing may be added. Spaces at the end of the text with no line break do
  // not count as an empty line.
  const struct {
    std::string_view text;
    std::string_view value;  // JSON text of "k"
  } cases[] = {
      {"k: >+\n  a\n\n", "\"a\\n\\n\""},
      {"k: >+\n  a\n  b\n\n\nn: 1\n", "\"a b\\n\\n\\n\""},
      {"k: >+\n  a\n\n  b\n  \n\n# comment\nn: 1\n", "\"a\\nb\\n\\n\\n\""},
      {"k: >+\n  a\n    more\n\n", "\"a\\n  more\\n\\n\""},
      {"k: >+\n  a\n\n  ", "\"a\\n\\n\""},
      {"k: >+\n  a\n", "\"a\\n\""},
      {"k: >+\n  a", "\"a\""},
      {"k: >+1\n   a\n b\n\n", "\"  a\\nb\\n\\n\""},
      {"m:\n  k: >2+ # kept\n     a\n\n  n: 1\n", "{\"k\": \" a\\n\\n\", \"n\": 1}"},
      {"k:\n- >+\n  a\n\n- x\n", "[\"a\\n\\n\", \"x\"]"},
      {"k: |+\n  a\n\n", "\"a\\n\\n\""},
      {"k: >\n  a\n\n", "\"a\\n\""},
      {"k: >-\n  a\n\n", "\"a\""},
  };
  for (const auto& c : cases) {
    const Settings settings = read_settings_yaml(c.text);
    // begin() must not be dereferenced on empty settings. The first member's value is compared
    // whole, so the "m" case expects a mapping and the list case a sequence.
    ASSERT_FALSE(settings.empty()) << c.text;
    EXPECT_EQ(shown(settings.begin()->second), c.value) << c.text;
  }
}

TEST(YamlReaderTest, MergeKeysBringInTheMembersOfMappings) {
  // The expected texts also fix the member order: merged members come first, then the mapping's
  // own. For [*a, *b] the result is as if b were laid down first (y, z), then a, which overwrites
  // y in place and appends x, and last the mapping's own w.
  const struct {
    std::string_view text;
    std::string_view expected;  // JSON text of "c"
  } cases[] = {
      // Members of the mapping itself win, wherever they stand.
      {"b: &b {x: 1, y: 1}\nc:\n  y: 2\n  <<: *b\n", "{\"x\": 1, \"y\": 2}"},
      {"b: &b {x: 1, y: 1}\nc: {<<: *b, y: 2}\n", "{\"x\": 1, \"y\": 2}"},
      // Of a list, earlier mappings win over later ones.
      {"a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\nc:\n  w: 0\n  <<: [*a, *b]\n",
       "{\"y\": 1, \"z\": 2, \"x\": 1, \"w\": 0}"},
      {"c: {<<: [{x: 1}, {x: 2, y: 2}]}\n", "{\"x\": 1, \"y\": 2}"},
      // A merged mapping brings its own merged members.
      {"a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nc: {<<: *b, z: 3}\n", "{\"x\": 1, \"y\": 2, \"z\": 3}"},
      // A quoted "<<" is an ordinary key.
      {"c: {\"<<\": {x: 1}}\n", "{\"<<\": {\"x\": 1}}"},
  };
  for (const auto& c : cases) {
    const Settings settings = read_settings_yaml(c.text);
    // ASSERT rather than EXPECT, since the next check dereferences the pointer.
    ASSERT_NE(settings.find("c"), nullptr) << c.text;
    EXPECT_EQ(shown(*settings.find("c")), c.expected) << c.text;
  }
  // Merging works at the root as well, and there too the merged member comes before keys written
  // above the merge key.
  EXPECT_EQ(shown(read_settings_yaml("defaults: &d {infer_interval: 60}\n<<: *d\nsample_hz: 2\n")),
            "{\"infer_interval\": 60, \"defaults\": {\"infer_interval\": 60}, \"sample_hz\": 2}");
}

TEST(YamlReaderTest, RefusesMergeAndValueKeysThatCannotStandWhereTheyAre) {
  // The position is that of the value, not of the "<<". For a list it is the opening bracket even
  // when only the second item is wrong, and for an empty value it is where the value would stand,
  // here the closing brace in column 9.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"a: &a 1\nb:\n  <<: *a\n",
       "line 3, column 7: a merge key \"<<\" takes a mapping or a sequence of mappings"},
      {"b:\n  <<: [{x: 1}, 2]\n",
       "line 2, column 7: a merge key \"<<\" takes a mapping or a sequence of mappings"},
      {"b: {<<: }\n",
       "line 1, column 9: a merge key \"<<\" takes a mapping or a sequence of mappings"},
      {"a: <<\n",
       "line 1, column 4: an unquoted \"<<\" is a merge key, which stands only as a mapping key "
       "(quote it for the text)"},
      {"a: [=]\n",
       "line 1, column 5: an unquoted \"=\" is a value key, which stands only as a mapping key "
       "(quote it for the text)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(std::string(c.text)), c.message) << c.text;
  }
}

TEST(YamlReaderTest, RefusesAliasesThatExpandWithoutEnd) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line names the one before it ten times, so the number of values grows tenfold per line
  // while the text grows by only one short line: a0 holds 10 values, a1 100.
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

// `levels` sequences or mappings nested in one another under the key "a".
std::string nested(int levels, std::string_view style) {
  std::string text = "a: ";
  if (style == "flow") {
    text += std::string(static_cast<size_t>(levels), '[') + std::string(levels, ']');
  } else if (style == "block sequence") {
    text += "\n";
    // Starts at level 0, since a sequence may stand in the same column as the key that holds it.
    // The block mappings below start at level 1, because a "k:" in the first column would be a
    // sibling of "a".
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
    // With the root mapping, 63 nested levels make exactly 64, the deepest that is read; 64 make
    // 65 and are refused.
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
  // As written, no line nests more than 31 levels with the root, so only expansion passes the
  // limit: a1 reaches 1 + 30 + 30 = 61 and still fits, a2 reaches 91.
  for (int level = 1; level < 3; ++level) {
    piled += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " " +
             std::string(30, '[') + "*a" + std::to_string(level - 1) + std::string(30, ']') +
             "\n";
  }
  for (const std::string& text : {piled, std::string("a: &x [*x]\n"),
                                   std::string("a: &x {k: *x}\n")}) {
    const std::string message = failure(text);
    // The ending about aliases tells this refusal from the one for nesting written out in the
    // text, whose message stops at "64 levels".
    EXPECT_NE(message.find("nested deeper than 64 levels once its aliases are expanded"),
              std::string::npos)
        << text << " gave: " << message;
  }
}

}  // namespace
}  // namespace zarvo
