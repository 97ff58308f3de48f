// The text forms of numbers, read and written in one place.
//
// Every reader of a number in text (settings values, serial fields, the
// command line's --port, Content-Length) goes through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zarvo {

// A whole decimal number: white space (Unicode) at both ends, an optional
// sign, digits with single underscores allowed between two digits, leading
// zeros accepted. Nothing else: no point, no exponent.
// Returns an integer, or a big integer when it does not fit in int64.
std::optional<Json> parse_integer_json(std::string_view text);

// As parse_integer_json, for callers that need an int64; nullopt also when
// the number is out of range.
std::optional<int64_t> parse_integer_text(std::string_view text);

// A real number: white space (Unicode) at both ends, an optional sign, then
// either a decimal number (digits with an optional point and fraction, at
// least one digit in all, optional exponent e/E with optional sign and
// digits; single underscores between two digits) or one of the words nan,
// inf and infinity in any letter case.
std::optional<double> parse_real_text(std::string_view text);

// The shortest decimal text that reads back as the same double: fixed
// notation with at least one digit after the point when the decimal
// exponent lies in [-4, 16) (300.0, 0.5, 0.0001), otherwise digits with an
// exponent with a sign and at least two digits (1e-05, 1e+16, 1.5e+300).
// Non-finite values give "inf", "-inf" and "nan".
std::string format_real(double value);
// The same text appended to `out`.
void append_real(double value, std::string& out);

}  // namespace zarvo
