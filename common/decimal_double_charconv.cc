#include <charconv>
#include <system_error>

#include "common/decimal_double.h"

namespace zarvo {

std::optional<double> read_decimal_double(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return std::nullopt;
  }
  return value;
}

}  // namespace zarvo
