#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collectors/host_figures.h"

namespace zarvo {
namespace {

TEST(RoundHalfEven, RoundsTheExactBinaryValueWithTiesToEven) {
  struct Case {
    double value;
    int places;
    double expected;
  };
  const Case cases[] = {
      {0.125, 2, 0.12},    // exact tie, down to even
      {0.375, 2, 0.38},    // exact tie, up to even
      {-0.125, 2, -0.12},  // ties are symmetric
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {2.675, 2, 2.67},  // binary value lies just below the tie
      {1.005, 2, 1.0},   // likewise
      {0.45, 1, 0.5},    // binary value lies just above the tie
      {105000000.0 / 1024 / 1024, 1, 100.1},
      {3.0 / 8, 2, 0.38},
      {1.0 / 8, 2, 0.12},
      {99.96, 1, 100.0},  // carries into a new digit
      {1234567.891, 0, 1234568.0},
      {1e300, 2, 1e300},  // too large to have a fraction
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_half_even(c.value, c.places), c.expected)
        << c.value << " to " << c.places << " places";
  }
}

TEST(RoundHalfEven, LeavesNonFiniteValuesAlone) {
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 1)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 1),
            std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace zarvo
