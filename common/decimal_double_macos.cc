// strtod_l in the C locale: correctly rounded, and the decimal point is '.'
// whatever the user's locale. Plain POSIX 2008, so it is also tested on Linux.
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cerrno>
#include <cmath>
#include <string>

#include "common/decimal_double.h"

namespace zarvo {

std::optional<double> read_decimal_double(std::string_view text) {
  // Made once, never freed: a locale object is safe to share between threads.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string terminated(text);  // strtod_l needs the NUL
  errno = 0;
  const double value = strtod_l(terminated.c_str(), nullptr, c_locale);
  // ERANGE also marks a subnormal result, which from_chars takes as in range.
  if (errno == ERANGE && (value == 0.0 || std::isinf(value))) {
    return std::nullopt;
  }
  return value;
}

}  // namespace zarvo
