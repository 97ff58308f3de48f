#include "settings/yaml_scalar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;

struct ScalarCase {
  std::string_view text;
  std::string_view expected;  // JSON text of the value
};

TEST(YamlScalarTest, PlainScalarsFollowTheYaml11TypeRules) {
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
      {"0o17", "15"},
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

TEST(YamlScalarTest, ExplicitTagsReadTheTextAsTheirType) {
  struct TaggedCase {
    std::string_view type;
    std::string_view text;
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
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << label;
    if (value) {
      EXPECT_EQ(shown(*value), *c.expected) << label;
    }
  }
}

}  // namespace
}  // namespace zarvo
