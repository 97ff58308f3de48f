#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/ascii.h"
#include "common/decimal_double.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos` in which single underscores may stand
// between two digits; appends the digits to `out`. Returns the number of
// digits read, or nullopt when an underscore is misplaced.
std::optional<size_t> read_digits(std::string_view text, size_t& pos, std::string& out) {
  size_t count = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (is_digit(c)) {
      out.push_back(c);
      ++count;
      ++pos;
    } else if (c == '_') {
      if (count == 0 || pos + 1 >= text.size() || !is_digit(text[pos + 1])) {
        return std::nullopt;
      }
      ++pos;
    } else {
      break;
    }
  }
  return count;
}

// White space at both ends of a number is Unicode's White_Space, which,
// unlike the trimming of whole lines, leaves the separators 0x1C..0x1F in
// place; a separator is never part of a number, so finding one in the
// trimmed ends means the text is no number (returns nullopt).
std::optional<std::string_view> trim_number_text(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  size_t head = static_cast<size_t>(trimmed.data() - text.data());
  std::string_view removed_head = text.substr(0, head);
  std::string_view removed_tail = text.substr(head + trimmed.size());
  auto has_separator = [](std::string_view part) {
    for (char c : part) {
      if (c >= '\x1C' && c <= '\x1F') {
        return true;
      }
    }
    return false;
  };
  if (has_separator(removed_head) || has_separator(removed_tail)) {
    return std::nullopt;
  }
  return trimmed;
}

// Splits off an optional sign; returns whether it was "-".
bool take_sign(std::string_view& text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
  }
  return false;
}

// The sign and the digits (underscores removed) of a whole decimal number.
struct WholeNumber {
  bool negative = false;
  std::string digits;
};

std::optional<WholeNumber> read_whole_number(std::string_view raw) {
  std::optional<std::string_view> trimmed = trim_number_text(raw);
  if (!trimmed) {
    return std::nullopt;
  }
  std::string_view text = *trimmed;
  WholeNumber number;
  number.negative = take_sign(text);
  size_t pos = 0;
  std::optional<size_t> count = read_digits(text, pos, number.digits);
  if (!count || *count == 0 || pos != text.size()) {
    return std::nullopt;
  }
  return number;
}

// Converts canonical decimal text ("123.45e-6", no sign, no underscores).
// Python's float() gives infinity on overflow and zero on underflow; both
// are out of range to read_decimal_double, told apart by the exponent.
double decimal_to_double(const std::string& text, long decimal_exponent) {
  if (const std::optional<double> value = read_decimal_double(text)) {
    return *value;
  }
  return decimal_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The shortest round-trip digits of a finite, non-negative value, at most
// 17, and its decimal exponent: value = d.ddd x 10^exponent. Returns the
// number of digits.
size_t shortest_digits(double value, char (&digits)[17], int& exponent) {
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e = text.find('e');
  size_t count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      digits[count++] = c;
    }
  }
  std::string_view exponent_text = text.substr(e + 1);
  const bool negative = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative) {
    exponent = -exponent;
  }
  return count;
}

}  // namespace

std::optional<Json> parse_integer_json(std::string_view text) {
  std::optional<WholeNumber> number = read_whole_number(text);
  if (!number) {
    return std::nullopt;
  }
  return Json::big_integer((number->negative ? "-" : "") + number->digits);
}

std::optional<int64_t> parse_integer_text(std::string_view text) {
  std::optional<Json> number = parse_integer_json(text);
  if (!number || number->kind() != Json::Kind::integer) {
    return std::nullopt;
  }
  return number->as_integer();
}

std::optional<double> parse_real_text(std::string_view raw) {
  std::optional<std::string_view> trimmed = trim_number_text(raw);
  if (!trimmed) {
    return std::nullopt;
  }
  std::string_view text = *trimmed;
  bool negative = take_sign(text);
  double sign = negative ? -1.0 : 1.0;
  if (equal_ignoring_case(text, "inf") || equal_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equal_ignoring_case(text, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  // Rebuild the number as "<int>.<fraction>e<exponent>" so that from_chars
  // sees one plain form whatever optional parts the text left out.
  std::string integer_part;
  std::string fraction_part;
  std::string exponent_part;
  size_t pos = 0;
  std::optional<size_t> integer_count = read_digits(text, pos, integer_part);
  if (!integer_count) {
    return std::nullopt;
  }
  size_t fraction_count = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::optional<size_t> count = read_digits(text, pos, fraction_part);
    if (!count) {
      return std::nullopt;
    }
    fraction_count = *count;
  }
  if (*integer_count + fraction_count == 0) {
    return std::nullopt;
  }
  bool exponent_negative = false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    std::string_view rest = text.substr(pos);
    exponent_negative = take_sign(rest);
    pos = text.size() - rest.size();
    std::optional<size_t> count = read_digits(text, pos, exponent_part);
    if (!count || *count == 0) {
      return std::nullopt;
    }
  }
  if (pos != text.size()) {
    return std::nullopt;
  }

  // Huge exponents only decide between zero and infinity (unless every
  // digit is zero); clamping keeps the arithmetic below in range.
  size_t exponent_first = exponent_part.find_first_not_of('0');
  std::string_view exponent_digits = exponent_first == std::string::npos
                                         ? "0"
                                         : std::string_view(exponent_part).substr(exponent_first);
  long exponent = 0;
  if (exponent_digits.size() > 9) {
    exponent = 999'999'999;
  } else {
    std::from_chars(exponent_digits.data(), exponent_digits.data() + exponent_digits.size(),
                    exponent);
  }
  if (exponent_negative) {
    exponent = -exponent;
  }

  std::string canonical = (integer_part.empty() ? "0" : integer_part) + "." +
                          (fraction_part.empty() ? "0" : fraction_part) + "e" +
                          std::to_string(exponent);
  // The decimal exponent of the first non-zero digit, to tell overflow from underflow.
  std::string all_digits = integer_part + fraction_part;
  size_t first_nonzero = all_digits.find_first_not_of('0');
  long magnitude =
      first_nonzero == std::string::npos
          ? 0
          : exponent + static_cast<long>(integer_part.size()) - static_cast<long>(first_nonzero);
  return sign * decimal_to_double(canonical, magnitude);
}

std::string format_real(double value) {
  std::string text;
  append_real(value, text);
  return text;
}

// Built in place: the JSON writer calls it for every real it writes.
void append_real(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(value)) {
    out.push_back('-');
  }
  char digits_buffer[17];
  int exponent = 0;
  const std::string_view digits(digits_buffer,
                                shortest_digits(std::fabs(value), digits_buffer, exponent));

  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) {
      out.push_back('0');
    }
    char magnitude_digits[8];
    out.append(magnitude_digits,
               std::to_chars(magnitude_digits, magnitude_digits + sizeof magnitude_digits,
                             magnitude)
                   .ptr);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const size_t integer_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    out += ".0";
    return;
  }
  out += digits.substr(0, integer_digits);
  out.push_back('.');
  out += digits.substr(integer_digits);
}

}  // namespace zarvo
