#include "anomaly/member_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// Values needed before the tests run: the level test's window.
constexpr uint32_t kPrimed = 8;
constexpr size_t kJumpWindow = 5;
// Readings over which the level, the usual step and the share of unchanged
// steps are averaged: long beside the tests' windows, short beside a day.
constexpr double kLevelSpan = 100;
constexpr uint32_t kStillSpan = 1000;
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

constexpr std::array<double, 5> kWarmupMargins{1.3, 1.3, 1.5, 1.5, 1.0};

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
    const std::array<double, kTests> floors{level_floor, level_floor, level_floor, kNoiseFloor,
                                            kRunFloor};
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
  // normal.
  m_level = m_count == 0
                ? value
                : m_level + (value - m_level) * std::max(1.0 / (m_count + 1), 1.0 / kLevelSpan);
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

namespace {

Json numbers(const double* values, size_t count) {
  JsonArray array;
  for (size_t i = 0; i < count; ++i) {
    array.emplace_back(values[i]);
  }
  return array;
}

// Each reader returns false, leaving its target as it was, for a member that
// is missing or of another kind.
bool read_number(const JsonObject& state, std::string_view name, double& target) {
  const Json* value = state.find(name);
  if (value == nullptr || !value->is_number()) {
    return false;
  }
  target = value->number_as_real();
  return true;
}

bool read_count(const JsonObject& state, std::string_view name, uint32_t limit, uint32_t& target) {
  double number = 0;
  if (!read_number(state, name, number) || !(number >= 0 && number <= limit) ||
      number != std::floor(number)) {
    return false;
  }
  target = static_cast<uint32_t>(number);
  return true;
}

bool read_numbers(const JsonObject& state, std::string_view name, size_t limit,
                  std::vector<double>& target) {
  const Json* value = state.find(name);
  if (value == nullptr || !value->is_array() || value->as_array().size() > limit) {
    return false;
  }
  target.clear();
  for (const Json& item : value->as_array()) {
    if (!item.is_number()) {
      return false;
    }
    target.push_back(item.number_as_real());
  }
  return true;
}

constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();

}  // namespace

Json MemberDetector::to_json() const {
  JsonObject state;
  state.set("count", static_cast<long long>(m_count));
  state.set("steps", static_cast<long long>(m_steps));
  state.set("filled", static_cast<long long>(m_filled));
  state.set("run", static_cast<long long>(m_run));
  state.set("run_surprise", m_run_surprise);
  state.set("above", static_cast<long long>(m_above));
  state.set("relevel", m_relevel);
  state.set("level", m_level);
  state.set("step", m_step);
  state.set("still", m_still_share);
  state.set("still_again", m_still_again);
  state.set("still_pairs", static_cast<long long>(m_still_pairs));
  state.set("still_before", m_still_before);
  state.set("quantum", m_quantum);
  state.set("tail", numbers(m_tail.data(), m_tail.size()));
  state.set("peak", numbers(m_run_peak.data(), m_run_peak.size()));
  JsonArray warmup;
  for (const std::vector<double>& figures : m_warmup_figures) {
    warmup.push_back(numbers(figures.data(), figures.size()));
  }
  state.set("warmup", std::move(warmup));
  std::vector<double> recent_values;  // oldest first
  for (size_t back = std::min<size_t>(m_filled, kRecent); back-- > 0;) {
    recent_values.push_back(recent(back));
  }
  state.set("recent", numbers(recent_values.data(), recent_values.size()));
  std::vector<double> blocks;  // start, low, high; oldest first
  for (size_t i = m_block_count; i-- > 0;) {
    const Block& block = m_blocks[(m_block_next + kBlocks - 1 - i) % kBlocks];
    blocks.insert(blocks.end(), {block.start, block.low, block.high});
  }
  state.set("blocks", numbers(blocks.data(), blocks.size()));
  return state;
}

std::optional<MemberDetector> MemberDetector::from_json(const Json& state) {
  if (!state.is_object()) {
    return std::nullopt;
  }
  const JsonObject& object = state.as_object();
  MemberDetector detector;
  std::vector<double> tail;
  std::vector<double> peak;
  std::vector<double> recent_values;
  std::vector<double> blocks;
  const Json* relevel = object.find("relevel");
  const Json* still_before = object.find("still_before");
  const Json* warmup = object.find("warmup");
  if (!read_count(object, "count", kMaxCount, detector.m_count) ||
      !read_count(object, "steps", kMaxCount, detector.m_steps) ||
      !read_count(object, "filled", kMaxCount, detector.m_filled) ||
      !read_count(object, "run", kMaxCount, detector.m_run) ||
      !read_number(object, "run_surprise", detector.m_run_surprise) ||
      !read_count(object, "above", (1u << kTests) - 1, detector.m_above) || relevel == nullptr ||
      !relevel->is_bool() || !read_number(object, "level", detector.m_level) ||
      !read_number(object, "step", detector.m_step) ||
      !read_number(object, "still", detector.m_still_share) ||
      !read_number(object, "still_again", detector.m_still_again) ||
      !read_count(object, "still_pairs", kStillSpan, detector.m_still_pairs) ||
      still_before == nullptr || !still_before->is_bool() ||
      !read_number(object, "quantum", detector.m_quantum) ||
      !read_numbers(object, "tail", kTests, tail) || tail.size() != kTests ||
      !read_numbers(object, "peak", kTests, peak) || peak.size() != kTests ||
      !read_numbers(object, "recent", kRecent, recent_values) ||
      recent_values.size() != std::min<size_t>(detector.m_filled, kRecent) ||
      !read_numbers(object, "blocks", 3 * kBlocks, blocks) || blocks.size() % 3 != 0 ||
      warmup == nullptr || !warmup->is_array() || warmup->as_array().size() != kTests) {
    return std::nullopt;
  }
  detector.m_relevel = relevel->as_bool();
  detector.m_still_before = still_before->as_bool();
  std::copy(tail.begin(), tail.end(), detector.m_tail.begin());
  std::copy(peak.begin(), peak.end(), detector.m_run_peak.begin());
  for (size_t k = 0; k < kTests; ++k) {
    JsonObject holder{{"figures", warmup->as_array()[k]}};
    if (!read_numbers(holder, "figures", kWarmup, detector.m_warmup_figures[k])) {
      return std::nullopt;
    }
  }
  for (double value : recent_values) {
    detector.m_recent[detector.m_recent_next] = value;
    detector.m_recent_next = (detector.m_recent_next + 1) % kRecent;
  }
  for (size_t i = 0; i < blocks.size(); i += 3) {
    detector.m_blocks[detector.m_block_next] = Block{blocks[i], blocks[i + 1], blocks[i + 2]};
    detector.m_block_next = (detector.m_block_next + 1) % kBlocks;
    detector.m_block_count = std::min(detector.m_block_count + 1, kBlocks);
  }
  return detector;
}

}  // namespace zarvo
