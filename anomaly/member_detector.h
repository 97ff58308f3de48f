// How unusual one numeric member's newest value is, learned online from the
// member's own past.
//
// Six tests run on every value, each measured against what that test usually
// gives for this member:
//   jump up, jump down  x - median of the previous 5 values    spikes, abrupt shifts
//   level   |mean of the last 8 values - slow level (100)|     level shifts, drifts
//   trend   |mean of the last 4 - the line through the 12 before| shifts within a
//                                                              pattern's rise and fall
//   noise   |ln(trimmed mean step of the last 16 / usual step)| noise growing, fading
//   stuck   -ln(chance of the current run of unchanged values) a sensor that stopped
// Each figure is divided by its own tracker, which follows the figure's
// 1-in-1000 point; a run above it raises it once, so that a pattern that comes
// back is learned from a few of its periods while a lasting change stays
// flagged until the level or the usual step has followed it (the level
// quickly once its test has given a full score). The highest of
// the six ratios, z, gives the score: 0 at half the tracker, 1 at 1.7 times it.
//
// Why this one: bench/anomaly_quality.cc measures it beside a rolling median
// and MAD over 300 values and an EWMA z-score. Both of those compare one value
// with a spread, so they see spikes and large shifts but never a stuck sensor
// (0 % against 100 % here), a change of noise only once it leaves the spread,
// and on a busy host's heavy-tailed trace a Gaussian spread flags bursts all
// day. Trackers per test calibrate each test to the member's own tails, the
// up and down jumps apart so that a sawtooth's drops do not hide spikes
// upwards. It costs about 0.1 us per value, a tenth of the rolling MAD's,
// in 2 KiB per member (bench/anomaly_cost.cc). What none of the three sees:
// a shift or drift smaller than the swing of the member's own regular pattern.
//
// Not thread-safe: one owner calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/json.h"

namespace zarvo {

struct MemberVerdict {
  double score = 0;  // 0..1; 0 unless tested
  bool learning = true;
  bool tested = false;  // false while learning and while refilling after a gap
};

// The range the member's unflagged values took over the last hour, or over
// `span` seconds when it has been seen for less; none before any value.
struct UsualRange {
  double low = 0;
  double high = 0;
  double span = 0;
};

class MemberDetector {
 public:
  // Values seen before any score or flag: the tracked percentiles start from
  // what these values gave.
  static constexpr uint32_t kWarmup = 300;

  // Scores `value`, taken at `time` (seconds), and learns from it. A value
  // scoring `threshold` or more is left out of the usual range.
  MemberVerdict observe(double time, double value, double threshold);

  // The member was missing from readings: the short windows start again and
  // the next values are not scored until they are refilled; what was learned
  // (percentiles, usual range, level) stays.
  void resume();

  std::optional<UsualRange> usual_range(double now) const;

  bool learning() const { return m_count < kWarmup; }

  // The whole state as JSON numbers; from_json returns nullopt for anything
  // that is not such a state.
  Json to_json() const;
  static std::optional<MemberDetector> from_json(const Json& state);

 private:
  static constexpr size_t kRecent = 16;
  static constexpr size_t kTests = 6;  // jump up, jump down, level, noise, stuck, trend
  static constexpr size_t kBlocks = 60;
  static constexpr uint32_t kStillSpan = 1000;

  struct Block {
    double start = 0;
    double low = 0;
    double high = 0;
  };

  double recent(size_t back) const;  // 0: the newest value before this one
  void remember_usual(double time, double value);

  uint32_t m_count = 0;
  uint32_t m_steps = 0;   // steps learned from (pairs of values without a gap)
  uint32_t m_filled = 0;  // values in m_recent since the last resume
  uint32_t m_run = 0;     // unchanged steps in a row
  double m_run_surprise = 0;
  uint32_t m_above = 0;  // bit k: test k's last figure was above its tracker
  double m_level = 0;
  double m_step = 0;         // usual |step|
  double m_still_share = 0;  // share of steps that changed nothing
  double m_still_again = 0;  // that share among the steps after such a step
  uint32_t m_still_pairs = 0;
  bool m_still_before = false;
  double m_quantum = 0;  // smallest step seen, 0 before any
  std::array<double, kTests> m_tail{};
  std::array<double, kTests> m_run_peak{};  // the highest figure of the current run above
  std::array<std::vector<double>, kTests> m_warmup_figures;
  std::array<double, kRecent> m_recent{};
  size_t m_recent_next = 0;
  bool m_relevel = false;  // set the level from the refilled window
  std::array<Block, kBlocks> m_blocks{};
  size_t m_block_count = 0;
  size_t m_block_next = 0;
};

}  // namespace zarvo
