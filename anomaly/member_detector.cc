#include "anomaly/member_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// Values needed before the tests run: the level test's window.
constexpr uint32_t kPrimed = 8;
constexpr size_t kJumpWindow = 5;
// Readings over which the level and the usual step are averaged, and the share
// of unchanged steps over kStillSpan: long beside the tests' windows, short
// beside a day.
constexpr double kLevelSpan = 100;
// Once the level test has given a full score, in the same run above its
// tracker, the level follows over this many readings instead: the shift has
// been flagged at every threshold by then, and a lasting one (a square
// wave's first edges, a host's new load) stops being flagged in about 10
// readings rather than 70 (bench/anomaly_quality.cc: a square wave's normal
// readings flagged 2.5 % -> 0.45 %, no kind found less often).
constexpr double kShiftedLevelSpan = 10;
// The percentile trackers: each figure above its tracker that follows one
// below it raises the tracker by kTailRise, every figure below lowers it by
// kTailFall, so that about 1 figure in 1000 starts a run above it. A run of
// figures above (a shift, a drift, new noise) raises it only once: it stays
// flagged until the level or the usual step has followed it, a few hundred
// readings later; a pattern that comes back (the drop of a sawtooth, the
// burst of a busy host) is learned within a few of its periods.
const double kTailRise = std::exp(0.2);
const double kTailFall = std::exp(-0.0002);
// A run above ends only well below the tracker: a drift's figure, wavering
// about it, is one run. At its end the tracker takes at least this share of
// the run's peak, so that the same again scores less and a third time is
// usual: a pattern is learned from two of its periods.
constexpr double kRunEnd = 0.6;
constexpr double kRunPeakShare = 0.85;
// The noise test compares logarithms: below this, a change of noise is not
// worth a flag whatever the member's history.
constexpr double kNoiseFloor = 0.25;
// Unchanged steps are counted as if at least 1 in 100 were: for a member
// that always moves, three unchanged values in a row are flagged. The share
// of unchanged steps after an unchanged one is learned apart, so that a
// member that rests at a bound (a processor idle at 0 %) rests there in runs.
constexpr double kStillFloor = 0.01;
// The score runs from 0 at half a tracker to 1 at 1.7 times it; the default
// threshold, 0.7, is then 1.34 times the tracker.
constexpr double kScoreFrom = 0.5;
constexpr double kScoreFull = 1.7;
// The share after an unchanged step starts as if 100 steps had been seen
// changing something: a run's own steps teach it only slowly.
constexpr double kStillPrior = 100;
// A run is never less usual than two unchanged steps at 1 in 100 each.
const double kRunFloor = 2 * std::log(100.0);
constexpr double kBlockSeconds = 60;
constexpr double kUsualSeconds = 3600;

double median_of(std::array<double, kJumpWindow> values) {
  std::nth_element(values.begin(), values.begin() + kJumpWindow / 2, values.end());
  return values[kJumpWindow / 2];
}

// Where the warm-up's figures leave a tracker: three hundred figures cannot
// show their 1-in-1000 point, so their second highest (one outlier ignored)
// with a margin stands for it: for Gaussian noise the point is 1.3 times the
// second highest jump of one sign among three hundred. The level and noise tests' figures come
// from overlapping windows, so they are fewer independent ones: their margin
// is wider.
double warmup_tail(std::vector<double> figures, double margin) {
  if (figures.empty()) {
    return 0;
  }
  std::sort(figures.begin(), figures.end());
  return margin * (figures.size() >= 2 ? figures[figures.size() - 2] : figures.back());
}

constexpr std::array<double, 6> kWarmupMargins{1.3, 1.3, 1.5, 1.5, 1.0, 1.8};

}  // namespace

double MemberDetector::recent(size_t back) const {
  return m_recent[(m_recent_next + kRecent - 1 - back) % kRecent];
}

MemberVerdict MemberDetector::observe(double time, double value, double threshold) {
  MemberVerdict verdict;
  verdict.learning = learning();
  if (!std::isfinite(value)) {
    return verdict;
  }
  std::array<double, kTests> figures{};
  const bool tested = m_filled >= kPrimed;
  if (tested) {
    const double step = value - recent(0);
    std::array<double, kJumpWindow> previous;
    for (size_t i = 0; i < kJumpWindow; ++i) {
      previous[i] = recent(i);
    }
    // Up and down apart: a pattern's regular drops (a sawtooth, the end of a
    // burst) say nothing about a spike upwards.
    const double jump = value - median_of(previous);
    figures[0] = std::max(jump, 0.0);
    figures[1] = std::max(-jump, 0.0);

    double sum = value;
    for (size_t i = 0; i + 1 < kPrimed; ++i) {
      sum += recent(i);
    }
    figures[2] = std::abs(sum / kPrimed - m_level);

    // The last 4 values against the line through the 12 before them: a shift
    // within a pattern's own rise and fall (a sine, a ramp), which the slow
    // level lags behind.
    if (m_filled + 1 >= kRecent) {
      constexpr size_t kFit = 12;
      double mean_x = 0;
      double mean_y = 0;
      for (size_t i = 0; i < kFit; ++i) {
        mean_x += static_cast<double>(i);
        mean_y += recent(3 + i);
      }
      mean_x /= kFit;
      mean_y /= kFit;
      double sxy = 0;
      double sxx = 0;
      for (size_t i = 0; i < kFit; ++i) {
        const double dx = static_cast<double>(i) - mean_x;
        sxy += dx * (recent(3 + i) - mean_y);
        sxx += dx * dx;
      }
      // x counts back in time: the last 4 values sit at x = -1 .. -4.
      const double slope = sxy / sxx;
      const double predicted = mean_y + slope * (-2.5 - mean_x);
      const double last_four = (value + recent(0) + recent(1) + recent(2)) / 4;
      figures[5] = std::abs(last_four - predicted);
    }

    // The two largest steps are left out: an edge or a spike is the jump
    // test's, not a change of noise.
    const size_t steps = std::min<size_t>(m_filled, kRecent);
    double step_sum = std::abs(step);
    double largest = std::abs(step);
    double second = 0;
    for (size_t i = 0; i + 1 < steps; ++i) {
      const double size = std::abs(recent(i) - recent(i + 1));
      step_sum += size;
      if (size > largest) {
        second = largest;
        largest = size;
      } else if (size > second) {
        second = size;
      }
    }
    if (m_quantum > 0) {
      const double usual = (step_sum - largest - second) / static_cast<double>(steps - 2);
      figures[3] = std::abs(std::log((usual + m_quantum) / (m_step + m_quantum)));
    }
    // How rare the run of unchanged values is (-ln of its chance): a first
    // unchanged step, then each one after an unchanged step, at the shares
    // learned before it. Its tracker learns how long this member's runs are.
    if (step == 0) {
      const double share = m_run == 0 ? m_still_share : m_still_again;
      m_run_surprise -= std::log(std::max(share, kStillFloor));
      ++m_run;
    } else {
      m_run = 0;
      m_run_surprise = 0;
    }

    const double level_floor =
        m_quantum > 0 ? 2 * m_quantum : 0.01 * std::max(std::abs(m_level), 1e-9);
    figures[4] = m_run_surprise;
    const std::array<double, kTests> floors{level_floor, level_floor, level_floor,
                                            kNoiseFloor, kRunFloor,   level_floor};
    if (verdict.learning) {
      for (size_t k = 0; k < kTests; ++k) {
        m_warmup_figures[k].push_back(figures[k]);
      }
    } else {
      double z = 0;
      for (size_t k = 0; k < kTests; ++k) {
        m_tail[k] = std::max(m_tail[k], floors[k]);
        z = std::max(z, figures[k] / m_tail[k]);
        const uint32_t bit = 1u << k;
        if (figures[k] <= m_tail[k]) {
          m_tail[k] *= kTailFall;
          if ((m_above & bit) != 0 && figures[k] < kRunEnd * m_tail[k]) {
            m_above &= ~bit;
            m_tail[k] = std::max(m_tail[k], kRunPeakShare * m_run_peak[k]);
          }
        } else if ((m_above & bit) == 0) {
          m_tail[k] *= kTailRise;
          m_above |= bit;
          m_run_peak[k] = figures[k];
        } else {
          m_run_peak[k] = std::max(m_run_peak[k], figures[k]);
        }
      }
      verdict.score = std::clamp((z - kScoreFrom) / (kScoreFull - kScoreFrom), 0.0, 1.0);
      verdict.tested = true;
    }
  }

  // What is usual moves on, flagged or not: a lasting change becomes the new
  // normal, sooner once it has scored full (kShiftedLevelSpan).
  constexpr uint32_t kLevelBit = 1u << 2;
  const bool shifted = (m_above & kLevelBit) != 0 && m_run_peak[2] >= kScoreFull * m_tail[2];
  const double level_span = shifted ? kShiftedLevelSpan : kLevelSpan;
  m_level = m_count == 0
                ? value
                : m_level + (value - m_level) * std::max(1.0 / (m_count + 1), 1.0 / level_span);
  if (m_filled > 0) {
    const double step = value - recent(0);
    ++m_steps;
    if (m_steps > 1 && m_still_before) {
      m_still_pairs = std::min<uint32_t>(m_still_pairs + 1, kStillSpan);
      m_still_again += ((step == 0 ? 1.0 : 0.0) - m_still_again) / (m_still_pairs + kStillPrior);
    }
    m_still_before = step == 0;
    // Clipped, as the noise test's window is trimmed: one edge is no noise.
    const double usual_step =
        m_steps > kPrimed ? std::min(std::abs(step), 4 * m_step) : std::abs(step);
    m_step += (usual_step - m_step) * std::max(1.0 / m_steps, 1.0 / kLevelSpan);
    m_still_share += ((step == 0 ? 1.0 : 0.0) - m_still_share) *
                     std::max(1.0 / m_steps, 1.0 / static_cast<double>(kStillSpan));
    if (step != 0 && (m_quantum == 0 || std::abs(step) < m_quantum)) {
      m_quantum = std::abs(step);
    }
  }

  m_recent[m_recent_next] = value;
  m_recent_next = (m_recent_next + 1) % kRecent;
  ++m_filled;
  ++m_count;
  if (m_relevel && m_filled == kPrimed) {
    double sum = 0;
    for (size_t i = 0; i < kPrimed; ++i) {
      sum += recent(i);
    }
    m_level = sum / kPrimed;
    m_relevel = false;
  }
  if (m_count == kWarmup) {
    for (size_t k = 0; k < kTests; ++k) {
      m_tail[k] = warmup_tail(std::move(m_warmup_figures[k]), kWarmupMargins[k]);
      m_warmup_figures[k] = {};
    }
  }
  if (!tested || verdict.score < threshold) {
    remember_usual(time, value);
  }
  return verdict;
}

void MemberDetector::resume() {
  m_filled = 0;
  m_run = 0;
  m_run_surprise = 0;
  m_relevel = true;
}

void MemberDetector::remember_usual(double time, double value) {
  Block* current = m_block_count == 0 ? nullptr : &m_blocks[(m_block_next + kBlocks - 1) % kBlocks];
  if (current != nullptr && time >= current->start && time < current->start + kBlockSeconds) {
    current->low = std::min(current->low, value);
    current->high = std::max(current->high, value);
    return;
  }
  m_blocks[m_block_next] = Block{time, value, value};
  m_block_next = (m_block_next + 1) % kBlocks;
  m_block_count = std::min(m_block_count + 1, kBlocks);
}

std::optional<UsualRange> MemberDetector::usual_range(double now) const {
  std::optional<UsualRange> range;
  double oldest = now;
  for (size_t i = 0; i < m_block_count; ++i) {
    const Block& block = m_blocks[(m_block_next + kBlocks - 1 - i) % kBlocks];
    if (block.start < now - kUsualSeconds) {
      break;
    }
    if (!range) {
      range = UsualRange{block.low, block.high, 0};
    }
    range->low = std::min(range->low, block.low);
    range->high = std::max(range->high, block.high);
    oldest = std::min(oldest, block.start);
  }
  if (range) {
    range->span = now - oldest;
  }
  return range;
}

}  // namespace zarvo
