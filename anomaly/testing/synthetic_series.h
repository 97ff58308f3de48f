// For tests and bench/anomaly_quality.cc: instrument-like series with known
// anomalies injected, the same on every platform for one seed (the random
// numbers are the standard's fully specified mt19937_64, the Gaussian
// Box-Muller's, not a standard library's own distribution).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

namespace zarvo::anomaly_testing {

// The threshold the tests flag at: the program's default (settings_defaults.h).
inline constexpr double kThreshold = 0.7;

class Noise {
 public:
  explicit Noise(uint64_t seed) : m_engine(seed) {}
  double uniform() { return (static_cast<double>(m_engine() >> 11) + 0.5) * 0x1p-53; }
  double gaussian() {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
  }

 private:
  std::mt19937_64 m_engine;
};

// Normal behaviour: what a detector must not flag.
enum class Shape { flat, sine, steps, sawtooth };

inline std::string_view shape_name(Shape shape) {
  switch (shape) {
    case Shape::flat:
      return "flat noise";
    case Shape::sine:
      return "sine";
    case Shape::steps:
      return "steps";
    case Shape::sawtooth:
      return "sawtooth";
  }
  return "";
}

// `count` values around 100 with Gaussian noise of standard deviation `noise`:
// a sine of amplitude 10 noise and period 600, a square wave switching
// 4 noise up or down every 400 values, or a sawtooth rising 10 noise over 200.
inline std::vector<double> normal_series(Shape shape, size_t count, double noise, uint64_t seed) {
  Noise random(seed);
  std::vector<double> values(count);
  for (size_t i = 0; i < count; ++i) {
    double base = 100;
    const double t = static_cast<double>(i);
    switch (shape) {
      case Shape::flat:
        break;
      case Shape::sine:
        base += 10 * noise * std::sin(2 * std::numbers::pi * t / 600);
        break;
      case Shape::steps:
        base += (i / 400) % 2 == 0 ? 0 : 4 * noise;
        break;
      case Shape::sawtooth:
        base += 10 * noise * static_cast<double>(i % 200) / 200;
        break;
    }
    values[i] = base + noise * random.gaussian();
  }
  return values;
}

enum class Kind { spike, level_shift, stuck, noise_change, drift };
inline constexpr Kind kKinds[] = {Kind::spike, Kind::level_shift, Kind::stuck, Kind::noise_change,
                                  Kind::drift};

inline std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::spike:
      return "spike";
    case Kind::level_shift:
      return "level shift";
    case Kind::stuck:
      return "stuck";
    case Kind::noise_change:
      return "noise change";
    case Kind::drift:
      return "drift";
  }
  return "";
}

// One injected anomaly: values [start, start + length) are changed; `size` is
// in units of the series' noise (a spike's height, a shift's step, the factor
// of the new noise, a drift's rise at its end; unused for stuck).
struct Injection {
  Kind kind;
  size_t start;
  size_t length;
  double size;
};

// The usual length of each kind in the sets the tests and the bench build.
inline size_t typical_length(Kind kind) {
  switch (kind) {
    case Kind::spike:
      return 1;
    case Kind::level_shift:
      return 300;
    case Kind::stuck:
      return 60;
    case Kind::noise_change:
      return 200;
    case Kind::drift:
      return 300;
  }
  return 1;
}

inline void inject(std::vector<double>& values, const Injection& anomaly, double noise,
                   uint64_t seed) {
  Noise random(seed);
  const size_t end = std::min(values.size(), anomaly.start + anomaly.length);
  const double held = anomaly.start > 0 ? values[anomaly.start - 1] : values[0];
  for (size_t i = anomaly.start; i < end; ++i) {
    const double progress = static_cast<double>(i - anomaly.start + 1) / anomaly.length;
    switch (anomaly.kind) {
      case Kind::spike:
        values[i] += anomaly.size * noise;
        break;
      case Kind::level_shift:
        values[i] += anomaly.size * noise;
        break;
      case Kind::stuck:
        values[i] = held;
        break;
      case Kind::noise_change:
        values[i] += std::sqrt(anomaly.size * anomaly.size - 1) * noise * random.gaussian();
        break;
      case Kind::drift:
        values[i] += anomaly.size * noise * progress;
        break;
    }
  }
}

}  // namespace zarvo::anomaly_testing
