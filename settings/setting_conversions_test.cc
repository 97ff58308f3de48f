/*
 * Runs tables of JSON values through the integer and real conversions and compares each result
 * with an expected number or nullopt. A failing row prints its value as JSON text.
 */
#include "settings/setting_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_text.h"

namespace zarvo {
namespace {

// Text follows stricter rules than numbers: the real 9600.9 is cut to 9600, but the text "9600.0"
// is refused. Blanks around the number, a plus sign and an underscore between digits are accepted.
TEST(SettingConversions, ToInteger) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Json value;
    std::optional<int64_t> expected;
  } cases[] = {
      {Json(9600), 9600},          {Json(9600.9), 9600},        {Json(-2.9), -2},
      {Json(true), 1},             {Json(false), 0},            {Json("9600"), 9600},
      {Json(" +9_600 "), 9600},    {Json("9600.0"), std::nullopt}, {Json(""), std::nullopt},
      {Json(), std::nullopt},      {Json(inf), std::nullopt},   {Json(std::nan("")), std::nullopt},
      {Json(1e300), std::nullopt}, {Json::big_integer("99999999999999999999"), std::nullopt},
      {Json(JsonArray{}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setting_to_integer(c.value), c.expected) << to_json_text(c.value);
  }
}

TEST(SettingConversions, ToReal) {
  const struct {
    Json value;
    std::optional<double> expected;
  } cases[] = {
      {Json(2), 2.0},         {Json(2.5), 2.5},          {Json(true), 1.0},
      {Json(false), 0.0},     {Json(" 1e3 "), 1000.0},   {Json("-Infinity"), -INFINITY},
      {Json("2,5"), std::nullopt}, {Json(""), std::nullopt}, {Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setting_to_real(c.value), c.expected) << to_json_text(c.value);
  }
  // NaN is unequal to itself, so a table row comparing with EXPECT_EQ would fail; it is tested
  // with isnan instead.
  const std::optional<double> nan = setting_to_real(Json("nan"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace zarvo
