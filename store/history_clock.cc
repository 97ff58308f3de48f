/*
 * Keeps a time line steady by comparing how far two clocks moved between calls and taking their
 * disagreement into one offset.
 */
#include "store/history_clock.h"

#include <cmath>
#include <utility>

#include "common/log.h"

namespace zarvo {

Timeline::Timeline(std::shared_ptr<HistoryClock> clock, double offset)
    : m_clock(std::move(clock)),
      m_offset(offset),
      m_last_wall(m_clock->wall_seconds()),
      m_last_elapsed(m_clock->elapsed_seconds()) {}

double Timeline::now() {
  const double wall = m_clock->wall_seconds();
  const double elapsed = m_clock->elapsed_seconds();
  // With the wall clock on by 86401 s and the elapsed one by 1, the jump is 86400; the offset
  // grows by as much and the line gains 1 s.
  const double jump = (wall - m_last_wall) - (elapsed - m_last_elapsed);
  if (std::abs(jump) >= kClockJumpSeconds) {
    m_offset += jump;
    logger().info(
        "History: the clock was set {} by {:.0f} s; the history keeps the order of its rows and "
        "ages them by the time that passed",
        jump > 0 ? "forward" : "back", std::abs(jump));
  }
  // Stored even without a jump, so small differences do not add up to one over many calls.
  m_last_wall = wall;
  m_last_elapsed = elapsed;
  return wall - m_offset;
}

void Timeline::start_at_or_after(double time) {
  const double now = m_last_wall - m_offset;
  if (now >= time) {
    return;
  }
  m_offset = m_last_wall - time;
  logger().info(
      "History: the clock is {:.0f} s behind the newest stored row; the history goes on from "
      "that row",
      time - now);
}

}  // namespace zarvo
