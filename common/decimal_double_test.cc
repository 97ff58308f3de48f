// Both conversions (decimal_double_charconv.cc in common_tests,
// decimal_double_macos.cc in decimal_double_strtod_tests) against the same
// table: the nearest double, ties to even, and the ends of the range.
#include "common/decimal_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarvo {
namespace {

TEST(DecimalDouble, NearestDoubleOrOutOfRange) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"-12.5e-3", -0.0125},
      {"1E2", 100.0},
      {"123.45e-6", 123.45e-6},
      // 2^53 + 1 lies halfway between two doubles: ties to the even one.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      // Subnormal: in range, though strtod flags it.
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e309", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", std::nullopt},
      // What follows the number is not read.
      {"2.5x", 2.5},
  };
  for (const Case& c : cases) {
    const std::optional<double> value = read_decimal_double(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
      EXPECT_EQ(*value, *c.value) << c.text;
      EXPECT_EQ(std::signbit(*value), std::signbit(*c.value)) << c.text;
    }
  }
}

}  // namespace
}  // namespace zarvo
