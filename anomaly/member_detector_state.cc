// The member detector's state as JSON numbers, kept across a restart.
#include <algorithm>
#include <cmath>
#include <limits>

#include "anomaly/member_detector.h"

namespace zarvo {

namespace {

// Turns a detector into one JSON object and back, so that learning survives a restart. Writing
// flattens the two ring buffers, recent values and range blocks, into oldest-first lists without
// their slot positions. Reading checks fields, sizes and limits first, then replays those lists
// into empty rings, which rebuilds the positions. A state that fails a check yields no detector at
// all.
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

// Accepts whole numbers from 0 to limit. The range test is written as a negation so that NaN fails
// it too, and it comes before the cast, which is undefined for a double outside uint32_t. So -1,
// 1.5 and limit + 1 are all refused.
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

// from_json requires every key set here, so a field added to both makes it refuse states saved
// earlier.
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
  // Counts down without the unsigned index passing below zero: with 3 values filled it reads
  // recent(2), recent(1), recent(0), and with none it reads nothing.
  for (size_t back = std::min<size_t>(m_filled, kRecent); back-- > 0;) {
    recent_values.push_back(recent(back));
  }
  state.set("recent", numbers(recent_values.data(), recent_values.size()));
  std::vector<double> blocks;  // start, low, high; oldest first
  for (size_t i = m_block_count; i-- > 0;) {
    // m_block_next is the slot after the newest block. With all 60 in use and m_block_next at 5, i
    // = 59 gives slot 5, the oldest, and i = 0 gives slot 4, the newest. Adding kBlocks first
    // keeps the unsigned sum from wrapping.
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
  // Order matters: "filled" is read before "recent", whose length must match it (filled 3 needs 3
  // values, filled 5000 needs 16), and each null check precedes the use of its pointer. "above"
  // has one bit per test, so 63 is its highest value.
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
    // read_numbers looks lists up by name, so each inner list is wrapped in a one-key object to
    // get the same checks, with at most kWarmup figures.
    JsonObject holder{{"figures", warmup->as_array()[k]}};
    if (!read_numbers(holder, "figures", kWarmup, detector.m_warmup_figures[k])) {
      return std::nullopt;
    }
  }
  // Sixteen values bring m_recent_next back to 0, the oldest slot; three leave it at 3. Slots may
  // differ from the saved detector's, but the order is the same.
  for (double value : recent_values) {
    detector.m_recent[detector.m_recent_next] = value;
    detector.m_recent_next = (detector.m_recent_next + 1) % kRecent;
  }
  // The size checks above guarantee whole triples and at most 60 blocks, so no block overwrites
  // another here.
  for (size_t i = 0; i < blocks.size(); i += 3) {
    detector.m_blocks[detector.m_block_next] = Block{blocks[i], blocks[i + 1], blocks[i + 2]};
    detector.m_block_next = (detector.m_block_next + 1) % kBlocks;
    detector.m_block_count = std::min(detector.m_block_count + 1, kBlocks);
  }
  return detector;
}

}  // namespace zarvo
