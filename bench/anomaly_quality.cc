// How well the member detector of anomaly/ finds what it should and keeps
// quiet otherwise, next to two simpler detectors, on a labelled set:
//   instrument  sines, square steps, sawtooths and flat noise (synthetic,
//               fixed seeds), one injected anomaly per series
//   host        the recorded host trace of bench/traces/host.csv (this
//               build machine, shared by several builds at once, once a
//               second by bench/record_host_trace.py; the network counters
//               counted from the first row), replayed once per injection
//               into one of its busier members
//   host day    a synthetic day of a desktop (quiet night, busy working hours,
//               bursts), with injections every 3000 readings
// For each detector and threshold, per kind: the share of injections flagged
// within 10 readings of their start, the share flagged before their end, and
// the median readings until the first flag; per set, the share of normal
// readings (outside the labels, after the warm-up) flagged, in all and after
// the first hour.
//
//   zarvo_bench_anomaly_quality [bench/traces/host.csv]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "anomaly/anomaly_detector.h"
#include "anomaly/member_detector.h"
#include "anomaly/testing/synthetic_series.h"
#include "common/number_text.h"

namespace {

using namespace zarvo;
using namespace zarvo::anomaly_testing;

constexpr size_t kWarmup = MemberDetector::kWarmup;
constexpr size_t kCaughtWithin = 10;
// ---- the detectors compared ------------------------------------------------

class Scorer {
 public:
  virtual ~Scorer() = default;
  // The score of `value` before learning it; NaN while learning.
  virtual double score(double value) = 0;
};

class MemberScorer : public Scorer {
 public:
  double score(double value) override {
    const MemberVerdict verdict = m_detector.observe(m_time++, value, 2.0);
    return verdict.tested ? verdict.score : NAN;
  }

 private:
  MemberDetector m_detector;
  double m_time = 0;
};

// |x - median| / (1.4826 MAD) over the last 300 values.
class RollingMadScorer : public Scorer {
 public:
  double score(double value) override {
    double z = NAN;
    if (m_sorted.size() >= kWarmup) {
      const double median = m_sorted[m_sorted.size() / 2];
      m_deviations.clear();
      for (double v : m_sorted) {
        m_deviations.push_back(std::abs(v - median));
      }
      std::nth_element(m_deviations.begin(), m_deviations.begin() + m_deviations.size() / 2,
                       m_deviations.end());
      const double mad = m_deviations[m_deviations.size() / 2];
      z = std::abs(value - median) / std::max(1.4826 * mad, 1e-9 * std::max(1.0, std::abs(median)));
    }
    if (m_ring.size() == kWindow) {
      m_sorted.erase(std::lower_bound(m_sorted.begin(), m_sorted.end(), m_ring[m_next]));
      m_ring[m_next] = value;
      m_next = (m_next + 1) % kWindow;
    } else {
      m_ring.push_back(value);
    }
    m_sorted.insert(std::upper_bound(m_sorted.begin(), m_sorted.end(), value), value);
    return z;
  }

 private:
  static constexpr size_t kWindow = 300;
  std::vector<double> m_ring;
  std::vector<double> m_sorted;
  std::vector<double> m_deviations;
  size_t m_next = 0;
};

// |x - mean| / sd with exponentially weighted mean and variance (span 300).
class EwmaScorer : public Scorer {
 public:
  double score(double value) override {
    double z = NAN;
    if (m_count >= kWarmup) {
      z = std::abs(value - m_mean) /
          std::max(std::sqrt(m_variance), 1e-9 * std::max(1.0, std::abs(m_mean)));
    }
    ++m_count;
    const double rate = std::max(1.0 / static_cast<double>(m_count), 1.0 / 300);
    const double deviation = value - m_mean;
    m_mean += rate * deviation;
    m_variance = (1 - rate) * (m_variance + rate * deviation * deviation);
    return z;
  }

 private:
  size_t m_count = 0;
  double m_mean = 0;
  double m_variance = 0;
};

struct DetectorKind {
  const char* name;
  std::function<std::unique_ptr<Scorer>()> make;
  std::vector<double> thresholds;
};

// ---- the labelled set ------------------------------------------------------

struct Label {
  size_t member;
  Kind kind;
  size_t start;
  size_t end;  // one past the injection's last reading
};

// After an injection ends, its undoing (a shift back, the noise calming) is an
// event of its own, as long as the injection itself: not "normal" either.
size_t label_margin(const Label& label) { return std::max<size_t>(30, label.end - label.start); }

struct Series {
  std::vector<std::string> names;
  std::vector<std::vector<double>> members;  // members[m][i]
  std::vector<Label> labels;
  size_t size() const { return members.empty() ? 0 : members[0].size(); }
};

struct Set {
  std::string name;
  std::vector<Series> series;
};

double uniform_between(Noise& random, double low, double high) {
  return low + (high - low) * random.uniform();
}

// A size for each kind in noise widths, from a range where a person looking
// at the chart would call it an anomaly.
double draw_size(Kind kind, Noise& random) {
  switch (kind) {
    case Kind::spike:
      return uniform_between(random, 6, 10) * (random.uniform() < 0.5 ? -1 : 1);
    case Kind::level_shift:
      return uniform_between(random, 4, 8) * (random.uniform() < 0.5 ? -1 : 1);
    case Kind::stuck:
      return 0;
    case Kind::noise_change:
      return uniform_between(random, 3, 6);
    case Kind::drift:
      return uniform_between(random, 10, 20) * (random.uniform() < 0.5 ? -1 : 1);
  }
  return 0;
}

Set instrument_set(Shape shape) {
  Set set{std::string(shape_name(shape)), {}};
  Noise random(2027 + static_cast<int>(shape));
  uint64_t seed = 1 + 1000 * static_cast<uint64_t>(shape);
  {
    for (Kind kind : kKinds) {
      for (int instance = 0; instance < 20; ++instance, ++seed) {
        Series series;
        series.names = {std::string(shape_name(shape))};
        series.members = {normal_series(shape, 3000, 1.0, seed)};
        const size_t start = static_cast<size_t>(uniform_between(random, 1000, 2400));
        const Injection injection{kind, start, typical_length(kind), draw_size(kind, random)};
        inject(series.members[0], injection, 1.0, seed + 10000);
        series.labels.push_back({0, kind, start, start + injection.length});
        set.series.push_back(std::move(series));
      }
    }
  }
  return set;
}

// The noise width of a member: the spread of its steps, robustly.
double step_noise(const std::vector<double>& values) {
  std::vector<double> steps;
  for (size_t i = 1; i < values.size(); ++i) {
    steps.push_back(std::abs(values[i] - values[i - 1]));
  }
  if (steps.empty()) {
    return 0;
  }
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return 1.4826 * steps[steps.size() / 2] / std::sqrt(2.0);
}

// The noise width of a host member: the spread of its values about their
// running median over a minute, robustly. A busy host's steps are mostly
// nothing and now and then a burst: their own spread would make the
// injections vanish among the bursts that are its normal life.
double local_spread(const std::vector<double>& values) {
  constexpr size_t kHalf = 30;
  std::vector<double> deviations;
  std::vector<double> window;
  for (size_t i = kHalf; i + kHalf < values.size(); ++i) {
    window.assign(values.begin() + static_cast<std::ptrdiff_t>(i - kHalf),
                  values.begin() + static_cast<std::ptrdiff_t>(i + kHalf + 1));
    std::nth_element(window.begin(), window.begin() + kHalf, window.end());
    deviations.push_back(std::abs(values[i] - window[kHalf]));
  }
  if (deviations.empty()) {
    return 0;
  }
  std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2,
                   deviations.end());
  return 1.4826 * deviations[deviations.size() / 2];
}

// A share stays a share: an injection into a percentage is cut to 0..100.
void keep_in_range(const std::string& name, std::vector<double>& values) {
  if (name.ends_with("_percent")) {
    for (double& value : values) {
      value = std::clamp(value, 0.0, 100.0);
    }
  }
}

// The recorded trace with the counters turned into rates, as the detector
// scores them.
std::optional<Series> read_host_trace(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    return std::nullopt;
  }
  std::vector<std::string> columns;
  for (std::stringstream header(line); std::getline(header, line, ',');) {
    columns.push_back(line);
  }
  Series series;
  series.names.assign(columns.begin() + 1, columns.end());
  series.members.resize(series.names.size());
  std::vector<double> before(series.names.size(), NAN);
  while (std::getline(file, line)) {
    std::stringstream row(line);
    std::string field;
    std::getline(row, field, ',');  // seconds since the start: one a second
    for (size_t m = 0; m < series.names.size() && std::getline(row, field, ','); ++m) {
      const double value = parse_real_text(field).value_or(NAN);
      if (is_counter_member(series.names[m])) {
        series.members[m].push_back(value - before[m]);
        before[m] = value;
      } else {
        series.members[m].push_back(value);
      }
    }
  }
  for (std::vector<double>& values : series.members) {
    values.erase(values.begin());  // the first count gives no rate
  }
  return series;
}

Set host_set(const Series& trace) {
  Set set{"host", {}};
  Noise random(7);
  uint64_t seed = 500;
  for (const char* target : {"cpu_percent", "mem_used_mb", "net_bytes_recv"}) {
    const size_t m =
        std::find(trace.names.begin(), trace.names.end(), target) - trace.names.begin();
    if (m == trace.names.size()) {
      continue;
    }
    const double noise = std::max(step_noise(trace.members[m]), local_spread(trace.members[m]));
    if (noise <= 0) {
      continue;
    }
    for (Kind kind : kKinds) {
      for (int instance = 0; instance < 6; ++instance, ++seed) {
        Series series = trace;
        const size_t start = static_cast<size_t>(
            uniform_between(random, 600, static_cast<double>(trace.size() - 400)));
        const Injection injection{kind, start, typical_length(kind), draw_size(kind, random)};
        inject(series.members[m], injection, noise, seed);
        keep_in_range(series.names[m], series.members[m]);
        series.labels.push_back({m, kind, start, start + injection.length});
        set.series.push_back(std::move(series));
      }
    }
  }
  return set;
}

// A desktop's day at 1 Hz: the working hours' share of the processor, memory
// that follows it, traffic that comes in bursts.
Set host_day_set() {
  Noise random(86400);
  Series day;
  day.names = {"cpu_percent", "mem_used_mb", "net_bytes_recv"};
  day.members.assign(3, std::vector<double>(86400));
  double cpu_noise = 0;
  double memory_walk = 0;
  size_t burst_left = 0;
  double burst = 0;
  for (size_t i = 0; i < 86400; ++i) {
    const double hour = static_cast<double>(i) / 3600;
    const double work =
        1 / (1 + std::exp(-(hour - 8.5) * 3)) - 1 / (1 + std::exp(-(hour - 18) * 3));
    cpu_noise = 0.8 * cpu_noise + 2 * random.gaussian();
    if (burst_left == 0 && random.uniform() < (0.2 + work) / 600) {
      burst_left = 5 + static_cast<size_t>(55 * random.uniform());
      burst = uniform_between(random, 20, 50);
    }
    const double bursting = burst_left > 0 ? burst : 0;
    burst_left -= burst_left > 0 ? 1 : 0;
    day.members[0][i] = std::clamp(6 + 25 * work + cpu_noise + bursting, 0.0, 100.0);
    memory_walk += 0.5 * random.gaussian();
    day.members[1][i] =
        std::round((2000 + 1500 * work + memory_walk + 10 * random.gaussian()) * 10) / 10;
    day.members[2][i] = std::max(0.0, 2000 * (0.3 + work) * std::exp(0.5 * random.gaussian()) +
                                          (bursting > 0 ? 50 * bursting * 1000 : 0));
  }
  uint64_t seed = 900;
  size_t kind_index = 0;
  for (size_t start = 6000; start + 1000 < day.size(); start += 3000, ++kind_index, ++seed) {
    const Kind kind = kKinds[kind_index % std::size(kKinds)];
    const size_t m = (kind_index / std::size(kKinds)) % 2;  // processor, then memory
    const double noise = std::max(step_noise(day.members[m]), local_spread(day.members[m]));
    const Injection injection{kind, start, typical_length(kind), draw_size(kind, random)};
    inject(day.members[m], injection, noise, seed);
    keep_in_range(day.names[m], day.members[m]);
    day.labels.push_back({m, kind, start, start + injection.length});
  }
  return Set{"host day", {std::move(day)}};
}

// ---- scoring and the table -------------------------------------------------

struct KindFigures {
  size_t injected = 0;
  size_t within = 0;
  size_t caught = 0;
  std::vector<double> latencies;
};

struct Figures {
  KindFigures kinds[std::size(kKinds)];
  size_t normal_readings = 0;
  size_t normal_flagged = 0;
  size_t settled_readings = 0;  // normal readings after the first hour
  size_t settled_flagged = 0;
};

// The learning of a cold start (the first bursts, the first steps of a
// pattern) shows in the first hour; after it, the settled figure.
constexpr size_t kSettledFrom = 3600;

// Scores of every member of every series, once per detector: the thresholds
// only read them.
using Scores = std::vector<std::vector<std::vector<double>>>;  // [series][member][i]

double process_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

Scores score_set(const Set& set, const DetectorKind& detector, double& seconds, size_t& scored) {
  Scores scores;
  const double start = process_seconds();
  for (const Series& series : set.series) {
    std::vector<std::vector<double>> member_scores;
    for (const std::vector<double>& values : series.members) {
      std::unique_ptr<Scorer> scorer = detector.make();
      std::vector<double> one;
      one.reserve(values.size());
      for (double value : values) {
        one.push_back(std::isfinite(value) ? scorer->score(value) : NAN);
      }
      scored += one.size();
      member_scores.push_back(std::move(one));
    }
    scores.push_back(std::move(member_scores));
  }
  seconds += process_seconds() - start;
  return scores;
}

Figures evaluate(const Set& set, const Scores& scores, double threshold) {
  Figures figures;
  for (size_t s = 0; s < set.series.size(); ++s) {
    const Series& series = set.series[s];
    std::vector<bool> labelled(series.size(), false);
    for (const Label& label : series.labels) {
      for (size_t i = label.start; i < std::min(series.size(), label.end + label_margin(label));
           ++i) {
        labelled[i] = true;
      }
      KindFigures& kind = figures.kinds[static_cast<size_t>(label.kind)];
      ++kind.injected;
      // Caught while it lasts (a spike: within the 10 readings); the flag that
      // its undoing gets after the end is no catch.
      const std::vector<double>& member = scores[s][label.member];
      const size_t caught_end = std::max(label.end, label.start + kCaughtWithin);
      for (size_t i = label.start; i < std::min(series.size(), caught_end); ++i) {
        if (member[i] >= threshold) {
          kind.within += i < label.start + kCaughtWithin ? 1 : 0;
          ++kind.caught;
          kind.latencies.push_back(static_cast<double>(i - label.start));
          break;
        }
      }
    }
    for (size_t i = kWarmup; i < series.size(); ++i) {
      if (labelled[i]) {
        continue;
      }
      ++figures.normal_readings;
      figures.settled_readings += i >= kSettledFrom ? 1 : 0;
      for (const std::vector<double>& member : scores[s]) {
        if (member[i] >= threshold) {
          ++figures.normal_flagged;
          figures.settled_flagged += i >= kSettledFrom ? 1 : 0;
          break;
        }
      }
    }
  }
  return figures;
}

// The share of one member's normal readings (outside every label, after the
// warm-up) that it flags.
double member_normal_share(const Set& set, const Scores& scores, size_t member, double threshold) {
  size_t normal = 0;
  size_t flagged = 0;
  for (size_t s = 0; s < set.series.size(); ++s) {
    const Series& series = set.series[s];
    for (size_t i = kWarmup; i < series.size(); ++i) {
      const bool labelled = std::any_of(series.labels.begin(), series.labels.end(), [&](const Label& l) {
        return i >= l.start && i < l.end + label_margin(l);
      });
      if (!labelled) {
        ++normal;
        flagged += scores[s][member][i] >= threshold ? 1 : 0;
      }
    }
  }
  return normal == 0 ? 0 : static_cast<double>(flagged) / static_cast<double>(normal);
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return NAN;
  }
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void print_figures(const char* detector, double threshold, const std::string& set,
                   const Figures& figures) {
  std::printf("%-14s %5.2f  %-10s", detector, threshold, set.c_str());
  for (const KindFigures& kind : figures.kinds) {
    if (kind.injected == 0) {
      std::printf("  %17s", "-");
      continue;
    }
    std::printf("  %3.0f%% %3.0f%% %6.0f", 100.0 * kind.within / kind.injected,
                100.0 * kind.caught / kind.injected, median(kind.latencies));
  }
  std::printf("  %7.3f%%", figures.normal_readings == 0
                               ? 0.0
                               : 100.0 * figures.normal_flagged / figures.normal_readings);
  if (figures.settled_readings == 0) {
    std::printf("  %8s\n", "-");
  } else {
    std::printf("  %7.3f%%\n", 100.0 * figures.settled_flagged / figures.settled_readings);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string trace_path = argc > 1 ? argv[1] : "bench/traces/host.csv";
  std::vector<Set> sets;
  std::vector<Scores> member_scores;
  for (Shape shape : {Shape::flat, Shape::sine, Shape::steps, Shape::sawtooth}) {
    sets.push_back(instrument_set(shape));
  }
  if (std::optional<Series> trace = read_host_trace(trace_path)) {
    sets.push_back(host_set(*trace));
    std::printf("host trace: %s, %zu readings of %zu members\n", trace_path.c_str(), trace->size(),
                trace->names.size());
  } else {
    std::printf("host trace: %s cannot be read, the host set is left out\n", trace_path.c_str());
  }
  sets.push_back(host_day_set());

  const std::vector<DetectorKind> detectors = {
      {"member tests", [] { return std::make_unique<MemberScorer>(); }, {0.5, 0.7, 0.9}},
      {"median/MAD", [] { return std::make_unique<RollingMadScorer>(); }, {4, 6, 8}},
      {"EWMA z", [] { return std::make_unique<EwmaScorer>(); }, {4, 6, 8}},
  };
  std::printf(
      "\nper kind: flagged within %zu readings / flagged before the end / median readings"
      " to the first flag; normal: share of normal readings flagged\n",
      kCaughtWithin);
  std::printf("%-14s %5s  %-10s", "detector", "thr", "set");
  for (Kind kind : kKinds) {
    std::printf("  %17s", std::string(kind_name(kind)).c_str());
  }
  std::printf("  %8s  %8s\n", "normal", "after 1 h");
  for (const DetectorKind& detector : detectors) {
    std::vector<Scores> scores;
    double seconds = 0;
    size_t values = 0;
    for (const Set& set : sets) {
      scores.push_back(score_set(set, detector, seconds, values));
    }
    std::printf("%-14s %.3f us of CPU per value\n", detector.name, seconds * 1e6 / values);
    for (double threshold : detector.thresholds) {
      for (size_t s = 0; s < sets.size(); ++s) {
        print_figures(detector.name, threshold, sets[s].name,
                      evaluate(sets[s], scores[s], threshold));
      }
    }
    if (detector.name == detectors.front().name) {
      member_scores = std::move(scores);
    }
  }
  // Where the normal flags of the host sets come from, at the default threshold.
  std::printf("\nmember tests at %.2f, normal readings flagged per member:\n",
              kThreshold);
  for (size_t s = 0; s < sets.size(); ++s) {
    if (sets[s].series.front().names.size() < 2) {
      continue;
    }
    std::printf("  %-10s", sets[s].name.c_str());
    for (size_t m = 0; m < sets[s].series.front().names.size(); ++m) {
      std::printf("  %s %.3f%%", sets[s].series.front().names[m].c_str(),
                  100 * member_normal_share(sets[s], member_scores[s], m, kThreshold));
    }
    std::printf("\n");
  }
  return 0;
}
