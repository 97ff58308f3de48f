// What the metrics count of the inference results the workers publish: how
// many were error objects, and when the newest arrived.
//
// Lock-free, so that neither side needs the Agent's state lock: the sampling
// worker adds, the server thread reads. The two figures are read one at a time, which a
// scrape of the metrics can live with.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace zarvo {

class InferenceTally {
 public:
  // One published result, `error` when it was an error object.
  void add(double unix_seconds, bool error) {
    if (error) {
      m_errors.fetch_add(1, std::memory_order_relaxed);
    }
    m_last_time.store(unix_seconds, std::memory_order_relaxed);
  }

  int64_t errors() const { return m_errors.load(std::memory_order_relaxed); }

  // Unix seconds of the newest result; nullopt before the first.
  std::optional<double> last_time() const {
    const double time = m_last_time.load(std::memory_order_relaxed);
    return std::isnan(time) ? std::nullopt : std::optional<double>(time);
  }

 private:
  std::atomic<int64_t> m_errors{0};
  std::atomic<double> m_last_time{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace zarvo
