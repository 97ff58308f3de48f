/*
 * Runs cpu_busy_percent over a table of sample pairs, from plain shares and rounding to windows
 * whose counters stand still or go back.
 */
#include <gtest/gtest.h>

#include "collectors/host_figures.h"

namespace zarvo {
namespace {

TEST(CpuTimes, BusyShareBetweenTwoSamples) {
  struct Case {
    const char* label;
    CpuTimes before;
    CpuTimes after;
    double percent;
  };
  const Case cases[] = {
      {"90 busy of 200", {.busy = 100, .total = 1000}, {.busy = 190, .total = 1200}, 45.0},
      {"rounded to one decimal", {.busy = 0, .total = 0}, {.busy = 1, .total = 3}, 33.3},
      {"all busy", {.busy = 5, .total = 5}, {.busy = 15, .total = 15}, 100.0},
      {"no time passed (a zero window)", {.busy = 7, .total = 9}, {.busy = 7, .total = 9}, 0.0},
      {"idle ran backwards", {.busy = 90, .total = 100}, {.busy = 80, .total = 110}, 0.0},
      {"counters went back", {.busy = 90, .total = 100}, {.busy = 10, .total = 20}, 0.0},
  };
  for (const Case& c : cases) {
    // Exact equality works because the result is the double nearest to a one-decimal figure: 1 of
    // 3 gives 33.3, the same double as the literal.
    EXPECT_EQ(cpu_busy_percent(c.before, c.after), c.percent) << c.label;
  }
}

}  // namespace
}  // namespace zarvo
