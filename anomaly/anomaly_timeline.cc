/*
 * Keeps the highest scores per second and per minute in two queues and the flagged spells in a
 * third, and cuts answers out of them. Each verdict goes into both score queues as it comes, so a
 * minute needs no seconds to be built from and outlives them. All of it relies on the score queues
 * being in time order, which add ensures by never letting the time go back.
 */
#include "anomaly/anomaly_timeline.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

namespace {

// Three decimals are all a score says; they keep the answers small.
double rounded(double score) { return std::round(score * 1000) / 1000; }

// The largest multiple of `step`, which must be positive, that is not above `value`. Integer
// division rounds towards zero, so a negative value is lowered first: -1 with step 60 becomes -60
// / 60 * 60 = -60, not 0.
int64_t floor_to(int64_t value, int64_t step) {
  return (value >= 0 ? value : value - step + 1) / step * step;
}

}  // namespace

AnomalyTimeline::AnomalyTimeline(int64_t minutes_kept) : m_minutes_kept(minutes_kept) {}

void AnomalyTimeline::add_point(std::deque<Point>& points, int64_t time, double score,
                                int64_t keep_seconds) {
  if (!points.empty() && points.back().time >= time) {
    points.back().score = std::max(points.back().score, score);
  } else {
    points.push_back(Point{time, score});
  }
  // The point exactly `keep_seconds` old goes too: with 10800 kept at 20000, 9200 is dropped and
  // 9201 stays.
  while (!points.empty() && points.front().time <= time - keep_seconds) {
    points.pop_front();
  }
}

void AnomalyTimeline::add(const ReadingVerdict& verdict, const JsonObject* spell) {
  const double time = std::max(verdict.time, m_newest);
  m_newest = time;
  const auto second = static_cast<int64_t>(std::floor(time));
  add_point(m_seconds, second, verdict.score, kSecondsKept);
  add_point(m_minutes, floor_to(second, 60), verdict.score, m_minutes_kept * 60);
  if (spell == nullptr) {
    return;
  }
  if (!m_flagged.empty() && *m_flagged.back().find("time") == *spell->find("time")) {
    m_flagged.back() = *spell;
    return;
  }
  m_flagged.push_back(*spell);
  if (m_flagged.size() > kMostFlagged) {
    m_flagged.pop_front();
  }
}

JsonObject AnomalyTimeline::answer(int64_t range_seconds, double now, int64_t step_seconds,
                                   const std::vector<std::string>& learning) const {
  // A step of zero or less counts as 1; floor_to divides by it.
  const int64_t step = std::max<int64_t>(1, step_seconds);
  const auto last = static_cast<int64_t>(std::floor(now));
  const int64_t first = last - range_seconds + 1;
  const std::deque<Point>& source = step < 60 ? m_seconds : m_minutes;
  JsonArray timestamps;
  JsonArray scores;
  for (const Point& point : source) {
    // A minute that only overlaps the start of the range is kept whole: with `first` at 100 the
    // minute at 60 stays, as it ends at 120, and the minute at 0 is left out.
    if (point.time + (step < 60 ? 1 : 60) <= first || point.time > last) {
      continue;
    }
    const int64_t bucket = floor_to(point.time, step);
    // Points of one bucket are neighbours, so comparing with the last bucket is enough.
    if (!timestamps.empty() && timestamps.back().as_integer() == bucket) {
      scores.back() = Json(std::max(scores.back().as_real(), rounded(point.score)));
    } else {
      timestamps.emplace_back(static_cast<long long>(bucket));
      scores.emplace_back(rounded(point.score));
    }
  }
  JsonArray flagged;
  for (const JsonObject& entry : m_flagged) {
    const double time = entry.find("time")->number_as_real();
    // Entries keep fractions of a second, so the end is the second after `last`: with `last` at
    // 1005, an entry at 1005.7 is still in.
    if (time >= static_cast<double>(first) && time < static_cast<double>(last + 1)) {
      flagged.emplace_back(entry);
    }
  }
  JsonArray learning_names;
  for (const std::string& name : learning) {
    learning_names.emplace_back(name);
  }
  return JsonObject{{"timestamps", std::move(timestamps)},
                    {"scores", std::move(scores)},
                    {"flagged", std::move(flagged)},
                    {"learning", std::move(learning_names)},
                    {"step", static_cast<long long>(step)}};
}

}  // namespace zarvo
