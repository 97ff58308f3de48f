// The store's own time line. Rows are stamped with the wall clock's time,
// but the wall clock can be set (a wrong clock at boot, then NTP; a hand
// edit), and a stamp taken after a jump would sort, age out and answer
// ranges as if that much time had passed. So the store reads a second clock
// that nobody sets, and keeps rows on a time line that follows the wall
// clock while it runs true and takes no part in its jumps: the offset
// (wall minus time line) takes each jump in.
#pragma once

#include <memory>

namespace zarvo {

class HistoryClock {
 public:
  virtual ~HistoryClock() = default;
  // Seconds since the Unix epoch, as the system's clock says.
  virtual double wall_seconds() = 0;
  // Seconds since some fixed point that no one can set, counting the time
  // the computer was suspended where the system can.
  virtual double elapsed_seconds() = 0;
};

// The system's clocks (the elapsed one per platform).
std::shared_ptr<HistoryClock> system_history_clock();

// A wall clock that moved this much more or less than the elapsed time is
// taken as set; smaller differences (NTP's slewing, a slow read) are followed.
constexpr double kClockJumpSeconds = 2.0;

// Not thread-safe: its owner serialises the calls.
class Timeline {
 public:
  // `offset`: wall minus time line, as the last run left it.
  Timeline(std::shared_ptr<HistoryClock> clock, double offset);

  // Reads both clocks, takes in a jump of the wall clock since the last
  // reading (one INFO line each) and gives the time line's now.
  double now();
  // A wall clock time on the time line (at the current offset).
  double of(double wall_time) const { return wall_time - m_offset; }
  // Puts now at `time` or later: the newest stored row, should the wall
  // clock be behind it at the start (set back while the program was not
  // running).
  void start_at_or_after(double time);

  double offset() const { return m_offset; }

 private:
  std::shared_ptr<HistoryClock> m_clock;
  double m_offset;
  double m_last_wall;
  double m_last_elapsed;
};

}  // namespace zarvo
