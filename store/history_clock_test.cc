/*
 * Drives a Timeline with a fake pair of clocks moved by hand, and checks both the time it gives
 * and the INFO lines it logs.
 */
#include "store/history_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::FakeClock;
using testing::LogCapture;
using ::testing::ElementsAre;

TEST(Timeline, FollowsTheWallClockAndTakesNoPartInItsJumps) {
  LogCapture log("[%l] %v");
  auto clock = std::make_shared<FakeClock>(1000.0);
  Timeline timeline(clock, 0.0);
  EXPECT_EQ(timeline.now(), 1000.0);

  // The steps build on each other: each moves the clocks on from where the last one left them, so
  // their order matters. In the second, 11.5 s against 10 differs by 1.5, under kClockJumpSeconds,
  // and the line gains the full 11.5.
  const struct {
    const char* what;
    double wall_step;
    double elapsed_step;
    double line_now;
  } steps[] = {
      {"time passes", 10, 10, 1010},
      {"a small difference is followed", 11.5, 10, 1021.5},
      {"set forward a day", 86400 + 1, 1, 1022.5},
      {"then time passes", 5, 5, 1027.5},
      {"set back an hour", -3600 + 1, 1, 1028.5},
      {"suspended: both clocks go on", 600, 600, 1628.5},
  };
  for (const auto& step : steps) {
    clock->wall += step.wall_step;
    clock->elapsed += step.elapsed_step;
    EXPECT_DOUBLE_EQ(timeline.now(), step.line_now) << step.what;
  }
  // The wall clock stands at 84428.5 here; less the offset of 82800, that is the line's last now.
  EXPECT_DOUBLE_EQ(timeline.of(clock->wall), 1628.5);
  EXPECT_DOUBLE_EQ(timeline.offset(), 86400 - 3600);
  // Two lines for six steps: neither the small difference nor the suspension counts as a jump.
  EXPECT_THAT(log.lines(),
              ElementsAre("[info] History: the clock was set forward by 86400 s; the history "
                          "keeps the order of its rows and ages them by the time that passed",
                          "[info] History: the clock was set back by 3600 s; the history keeps "
                          "the order of its rows and ages them by the time that passed"));
}

TEST(Timeline, StartsAfterTheNewestRowWhenTheClockIsBehindIt) {
  LogCapture log("[%l] %v");
  auto clock = std::make_shared<FakeClock>(5000.0);
  Timeline ahead(clock, 0.0);
  // 5000 is already past 4000, so the offset stays 0 and nothing is logged.
  ahead.start_at_or_after(4000.0);
  EXPECT_EQ(ahead.now(), 5000.0);
  EXPECT_TRUE(log.lines().empty());

  Timeline behind(clock, 0.0);
  // The offset becomes 5000 - 8600 = -3600; it may be negative, and later readings go on from
  // 8600.
  behind.start_at_or_after(8600.0);
  EXPECT_EQ(behind.now(), 8600.0);
  clock->wall += 1;
  clock->elapsed += 1;
  EXPECT_EQ(behind.now(), 8601.0);
  EXPECT_THAT(log.lines(), ElementsAre("[info] History: the clock is 3600 s behind the newest "
                                       "stored row; the history goes on from that row"));
}

}  // namespace
}  // namespace zarvo
