#include "collectors/host_figures.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "common/decimal_double.h"

namespace zarvo {

double round_half_even(double value, int places) {
  if (!std::isfinite(value)) {
    return value;
  }
  // Fixed-precision to_chars rounds the exact binary value correctly (ties to
  // even), as printf does, but without depending on the locale; then the
  // double nearest to that decimal.
  std::array<char, 400> text{};  // DBL_MAX has 309 integer digits
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed, std::clamp(places, 0, 17));
  return read_decimal_double(std::string_view(text.data(), static_cast<size_t>(written.ptr - text.data())))
      .value_or(value);
}

double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) {
    return 0.0;
  }
  // Idle time may run backwards (Linux's iowait), so busy can even shrink: clamp.
  const double busy = static_cast<double>(after.busy) - static_cast<double>(before.busy);
  const double total = static_cast<double>(after.total - before.total);
  return round_half_even(std::clamp(busy / total * 100.0, 0.0, 100.0), 1);
}

}  // namespace zarvo
