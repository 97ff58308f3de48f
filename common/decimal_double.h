// Decimal text into the nearest double, the one way every reader of a real
// number does it. libc++ before 17 (macOS's toolchain here) has no
// floating-point std::from_chars, so each platform's file picks the
// standard library's correctly rounded conversion it has:
// decimal_double_charconv.cc (from_chars), decimal_double_macos.cc (strtod_l
// in the C locale).
#pragma once

#include <optional>
#include <string_view>

namespace zarvo {

// `text` is decimal digits with an optional leading '-', an optional point
// and fraction and an optional exponent ("-12.5e-3"), as from_chars reads
// them; the rest of the text after the number is ignored. The nearest double,
// ties to even; nullopt when the value is out of the double's range: beyond
// its largest finite value, or so small that it rounds to zero.
std::optional<double> read_decimal_double(std::string_view text);

}  // namespace zarvo
