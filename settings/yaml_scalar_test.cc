/*
 * Tables of scalar texts are run through the plain and the tagged reader, and each result is
 * compared as JSON text. Since shown() puts quotes around text, one comparison settles both type
 * and value: 15 is an integer, "15" in quotes would be a text. Short cases fix the rules of each
 * type, long ones show that length alone breaks nothing, and the last test drives both readers to
 * the digit limit for bases other than ten. Failure messages carry the scalar, shortened where it
 * is long.
 */
#include "settings/yaml_scalar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/settings_types.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;

struct ScalarCase {
  // Views suffice here because the cases are string literals, which outlive the test.
  std::string_view text;
  std::string_view expected;  // JSON text of the value
};

TEST(YamlScalarTest, PlainScalarsFollowTheYaml11TypeRules) {
  // Sexagesimal parts are weighted by powers of 60: 190:20:30 is 190*3600 + 20*60 + 30 = 685230,
  // and a leading minus applies to the whole, so -1:30 is -(60 + 30) = -90. A text that misses its
  // pattern by one character stays text instead of failing: 09 has no octal 9, 12:60 has a part
  // above 59, and 0b_ has no digit left once the underscore is dropped.
  const ScalarCase cases[] = {
      // null
      {"", "null"},
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"nULL", "\"nULL\""},
      // booleans, without the single letters
      {"yes", "true"},
      {"No", "false"},
      {"ON", "true"},
      {"off", "false"},
      {"True", "true"},
      {"FALSE", "false"},
      {"y", "\"y\""},
      {"n", "\"n\""},
      {"yEs", "\"yEs\""},
      // integers in every base, underscores dropped
      {"0", "0"},
      {"-17", "-17"},
      {"+12", "12"},
      {"1_000", "1000"},
      {"0b1010", "10"},
      {"-0b1_0", "-2"},
      {"017", "15"},
      {"0o17", "\"0o17\""},  // YAML 1.1 has no 0o
      {"0x1F", "31"},
      {"0x_1f", "31"},
      {"190:20:30", "685230"},
      {"-1:30", "-90"},
      {"09", "\"09\""},
      {"0b102", "\"0b102\""},
      {"12:60", "\"12:60\""},
      {"0b_", "\"0b_\""},
      // integers of any size
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"0x1_0000_0000_0000_0000", "18446744073709551616"},
      {"-0b1111111111111111111111111111111111111111111111111111111111111111",
       "-18446744073709551615"},
      {"100000000000000000000:0", "6000000000000000000000"},
      // reals: a point is required, an exponent needs its sign
      {"1.5", "1.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"._5", "\"._5\""},  // a digit comes first after the point
      {"-1_000.5", "-1000.5"},
      {"1.5e+300", "1.5e+300"},
      {"2.5E-3", "0.0025"},
      {"190:20:30.15", "685230.15"},
      {".inf", "Infinity"},
      {"-.Inf", "-Infinity"},
      {"+.INF", "Infinity"},
      {".NaN", "NaN"},
      {"1e-05", "\"1e-05\""},
      {"1e+16", "\"1e+16\""},
      {"1.0e5", "\"1.0e5\""},
      {"-.nan", "\"-.nan\""},
      {"inf", "\"inf\""},
      {"nan", "\"nan\""},
      // time stamps and other text
      {"2001-12-14", "\"2001-12-14\""},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
      {"hello world", "\"hello world\""},
      {"1.2.3", "\"1.2.3\""},
      {"0x", "\"0x\""},
  };
  for (const ScalarCase& c : cases) {
    EXPECT_EQ(shown(resolve_plain_scalar(c.text)), c.expected) << c.text;
  }
}

TEST(YamlScalarTest, PlainScalarTypesIncludeTimeStampsAndTheKeysOfTheirOwnKind) {
  // The type comes from the text's pattern alone, before a value is made. Near misses sit beside
  // the matches: a date without a time needs two digits for the day, so 2001-12-1 is text, and <<<
  // is one character too long for the merge key.
  const struct {
    std::string_view text;
    PlainScalarType type;
  } cases[] = {
      {"", PlainScalarType::null},
      {"~", PlainScalarType::null},
      {"Yes", PlainScalarType::boolean},
      {"0x10", PlainScalarType::integer},
      {"0x_", PlainScalarType::integer},  // the pattern, though its value is text
      {"1:30", PlainScalarType::integer},
      {"1.", PlainScalarType::real},
      {".inf", PlainScalarType::real},
      {"2001-12-14", PlainScalarType::timestamp},
      {"2001-12-14 21:59:43.10 -5", PlainScalarType::timestamp},
      {"<<", PlainScalarType::merge},
      {"=", PlainScalarType::value_key},
      {"0o17", PlainScalarType::text},
      {"._5", PlainScalarType::text},
      {"2001-12-1", PlainScalarType::text},
      {"<<<", PlainScalarType::text},
      {"api_key", PlainScalarType::text},
  };
  for (const auto& c : cases) {
    // A scoped enum has no stream output, so the casts let a failure print two plain numbers,
    // counted from null as 0.
    EXPECT_EQ(static_cast<int>(plain_scalar_type(c.text)), static_cast<int>(c.type)) << c.text;
  }
}

TEST(YamlScalarTest, ExplicitTagsReadTheTextAsTheirType) {
  struct TaggedCase {
    std::string_view type;
    std::string_view text;
    // An empty optional means the tag refuses the text, which differs from the string "null", a
    // value that is present and null. The float case for 1 expects 1.0, so the integer form must
    // come back as a real.
    std::optional<std::string_view> expected;
  };
  const TaggedCase cases[] = {
      {"str", "12", "\"12\""},
      {"str", "~", "\"~\""},
      {"int", "0x10", "16"},
      {"int", "1.5", std::nullopt},
      {"int", "", std::nullopt},
      {"float", "1", "1.0"},
      {"float", "2.5", "2.5"},
      {"float", "abc", std::nullopt},
      {"bool", "off", "false"},
      {"bool", "y", std::nullopt},
      {"null", "anything", "null"},
      {"timestamp", "2001-12-14", "\"2001-12-14\""},
      {"timestamp", "soon", std::nullopt},
      {"binary", "R0lG", std::nullopt},
  };
  for (const TaggedCase& c : cases) {
    const std::optional<Json> value = resolve_tagged_scalar(c.type, c.text);
    const std::string label = "!!" + std::string(c.type) + " " + std::string(c.text);
    // Stops the test on a mismatch. Past this line both optionals are filled or both are empty, so
    // checking value alone guards both dereferences below.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << label;
    if (value) {
      EXPECT_EQ(shown(*value), *c.expected) << label;
    }
  }
}

// Long values compared without printing them whole.
struct LongCase {
  // Owned strings, because these cases are concatenated at run time and a view would outlive its
  // temporary.
  std::string text;
  std::string expected;
};

// The dots are added even when the text has fewer than 40 characters; substr cuts the count down
// to what is there.
std::string head(const std::string& text) { return text.substr(0, 40) + "..."; }

TEST(YamlScalarTest, LongScalarsAreReadInOnePass) {
  // Far longer than a recursion per character could take on any stack.
  const std::string digits(200'000, '7');
  // Builds 1 followed by 100,000 pairs of underscore and zero, 200,001 characters in all, so that
  // dropping the underscores leaves a 1 and 100,000 zeros.
  const std::string underscored = [] {
    std::string text = "1";
    for (int i = 0; i < 100'000; ++i) {
      text += "_0";
    }
    return text;
  }();
  // Decimal digits pass at any length, and a text that matches no number is returned whole even
  // when it looks like a long number in another base: the 200,000 underscores after 0b hold no
  // digit, so it stays text and the 4096 digit limit does not throw. After a lone 0 the same
  // underscores leave the integer 0.
  const LongCase cases[] = {
      {digits, digits},
      {"-" + digits + ":60", "\"-" + digits + ":60\""},  // a sexagesimal part is 0 to 59
      {underscored, "1" + std::string(100'000, '0')},
      {"0." + digits, "0.7777777777777778"},
      {"." + digits + "e+2", "77.77777777777777"},
      {digits + "e5", "\"" + digits + "e5\""},
      {"2001-12-14 21:59:43." + digits, "\"2001-12-14 21:59:43." + digits + "\""},
      {"0" + std::string(200'000, '_'), "0"},
      {"0b" + std::string(200'000, '_'), "\"0b" + std::string(200'000, '_') + "\""},
  };
  for (const LongCase& c : cases) {
    const std::string value = shown(resolve_plain_scalar(c.text));
    EXPECT_TRUE(value == c.expected) << head(c.text) << " gave " << head(value);
  }
  // One stamp has a very long fraction, the other a very long gap between date and time. The
  // braced list lives until the loop ends, so the reference stays valid.
  for (const std::string& stamp : {"2001-12-14 21:59:43." + digits,
                                   "2001-12-14" + std::string(200'000, ' ') + "21:59:43"}) {
    const std::optional<Json> value = resolve_tagged_scalar("timestamp", stamp);
    ASSERT_TRUE(value.has_value()) << head(stamp);
    EXPECT_TRUE(value->as_text() == stamp) << head(stamp);
  }
}

TEST(YamlScalarTest, IntegersOfOtherBasesAreConvertedUpTo4096Digits) {
  struct BaseCase {
    std::string text;
    std::optional<std::string> expected;  // nullopt: refused
  };
  // With 4095 zeros, one more digit makes exactly 4096, the longest accepted, and two more make
  // 4097, which is refused. Leading zeros count although they add nothing to the value; the sign
  // and the 0x or 0b prefix do not.
  const std::string zeros(4095, '0');
  const BaseCase cases[] = {
      {"0x" + zeros + "1", "1"},
      {"0x" + zeros + "01", std::nullopt},
      {"0b" + zeros + "1", "1"},
      {"-0b" + zeros + "01", std::nullopt},
      {zeros + "7", "7"},  // octal: the leading zero counts among the digits
      {"0" + zeros + "7", std::nullopt},
      {"1" + zeros + ":00", std::nullopt},  // 4099 digits and colon of a sexagesimal number
      {"1" + std::string(4090, '0') + ":00", "6" + std::string(4091, '0')},
      {"-" + std::string(10'000, '9'), "-" + std::string(10'000, '9')},  // decimal: any length
  };
  for (const BaseCase& c : cases) {
    // The size tells apart cases whose first 40 characters are the same, such as the two that
    // start with 0x.
    const std::string label = head(c.text) + " of " + std::to_string(c.text.size());
    if (c.expected) {
      const std::string plain = shown(resolve_plain_scalar(c.text));
      const std::string tagged = shown(*resolve_tagged_scalar("int", c.text));
      EXPECT_TRUE(plain == *c.expected) << label << " gave " << head(plain);
      EXPECT_TRUE(tagged == *c.expected) << label << " gave " << head(tagged);
      continue;
    }
    // Written out instead of EXPECT_THROW because the message is checked too; ADD_FAILURE reports
    // the case in which nothing was thrown.
    try {
      resolve_plain_scalar(c.text);
      ADD_FAILURE() << "converted " << label;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find("more than the 4096 that can be converted"),
                std::string::npos)
          << label << ": " << error.what();
    }
    // The tagged reader must throw here as well, not return nullopt, which would mean that the
    // text is no integer.
    EXPECT_THROW(resolve_tagged_scalar("int", c.text), SettingsError) << label;
  }
}

}  // namespace
}  // namespace zarvo
