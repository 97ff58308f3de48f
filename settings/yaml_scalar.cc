#include "settings/yaml_scalar.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

bool is_null_word(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> bool_word(std::string_view text) {
  for (std::string_view word : {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    if (text == word) {
      return true;
    }
  }
  for (std::string_view word : {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    if (text == word) {
      return false;
    }
  }
  return std::nullopt;
}

// A left-to-right reader for the patterns of the type rules. Each pattern is
// checked in one pass without backtracking and without recursion, so its cost
// grows linearly with the text, whatever its length.
class Scan {
 public:
  explicit Scan(std::string_view text) : m_rest(text) {}

  bool done() const { return m_rest.empty(); }
  bool at(char c) const { return !m_rest.empty() && m_rest.front() == c; }

  // Takes `c` when it comes next.
  bool take(char c) {
    if (!at(c)) {
      return false;
    }
    m_rest.remove_prefix(1);
    return true;
  }
  // Takes the next character when it is one of `set`.
  bool take_one_of(std::string_view set) {
    if (m_rest.empty() || set.find(m_rest.front()) == std::string_view::npos) {
      return false;
    }
    m_rest.remove_prefix(1);
    return true;
  }
  // Takes the longest run, of at most `most` characters, of `set`; returns its length.
  size_t take_run(std::string_view set, size_t most = std::string_view::npos) {
    size_t length = 0;
    while (length < most && length < m_rest.size() &&
           set.find(m_rest[length]) != std::string_view::npos) {
      ++length;
    }
    m_rest.remove_prefix(length);
    return length;
  }
  // Takes `first` then any run of `rest`: [first][rest]*.
  bool take_led_run(std::string_view first, std::string_view rest) {
    if (!take_one_of(first)) {
      return false;
    }
    take_run(rest);
    return true;
  }
  // Takes one or more sexagesimal parts, (:[0-5]?[0-9])+.
  bool take_sexagesimal_parts() {
    bool any = false;
    while (take(':')) {
      const std::string_view part = m_rest.substr(0, std::min<size_t>(2, m_rest.size()));
      if (take_run(kDigits, 2) == 0) {
        return false;
      }
      if (part.size() == 2 && is_digit(part[1]) && part[0] > '5') {
        return false;
      }
      any = true;
    }
    return any;
  }

  static constexpr std::string_view kDigits = "0123456789";

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view m_rest;
};

// The integer forms: [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*)
// | [-+]?0x[0-9a-fA-F_]+ | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
// (YAML 1.1 writes octal with a leading 0 only; 0o17 is text.)
bool is_yaml_integer(std::string_view text) {
  Scan head(text);
  head.take_one_of("+-");
  const auto whole = [&](auto pattern) {
    Scan scan = head;
    return pattern(scan) && scan.done();
  };
  return whole([](Scan& s) { return s.take('0') && s.take('b') && s.take_run("01_") > 0; }) ||
         whole([](Scan& s) { return s.take('0') && s.take_run("01234567_") > 0; }) ||
         whole([](Scan& s) { return s.take('0'); }) ||
         whole([](Scan& s) { return s.take_led_run("123456789", "0123456789_"); }) ||
         whole([](Scan& s) {
           return s.take('0') && s.take('x') && s.take_run("0123456789abcdefABCDEF_") > 0;
         }) ||
         whole([](Scan& s) {
           return s.take_led_run("123456789", "0123456789_") && s.take_sexagesimal_parts();
         });
}

// [eE][-+][0-9]+, when present; false when begun but incomplete.
bool take_optional_exponent(Scan& s) {
  if (!s.take_one_of("eE")) {
    return true;
  }
  return s.take_one_of("+-") && s.take_run(Scan::kDigits) > 0;
}

// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? | \.[0-9][0-9_]*([eE][-+][0-9]+)?
// (after a leading point a digit comes first: ._5 is text)
bool is_yaml_decimal_real(std::string_view text) {
  Scan s(text);
  if (s.take('.')) {
    return s.take_led_run(Scan::kDigits, "0123456789_") && take_optional_exponent(s) && s.done();
  }
  s.take_one_of("+-");
  return s.take_led_run(Scan::kDigits, "0123456789_") && s.take('.') &&
         (s.take_run("0123456789_"), true) && take_optional_exponent(s) && s.done();
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
bool is_yaml_sexagesimal_real(std::string_view text) {
  Scan s(text);
  s.take_one_of("+-");
  return s.take_led_run(Scan::kDigits, "0123456789_") && s.take_sexagesimal_parts() &&
         s.take('.') && (s.take_run("0123456789_"), true) && s.done();
}

// [-+]?\.(inf|Inf|INF), or without the sign \.(nan|NaN|NAN) when `words` are NaN's.
bool is_special_real(std::string_view text, bool sign_allowed,
                     std::initializer_list<std::string_view> words) {
  if (sign_allowed && (text.starts_with('+') || text.starts_with('-'))) {
    text.remove_prefix(1);
  }
  for (std::string_view word : words) {
    if (text.size() == word.size() + 1 && text.front() == '.' && text.substr(1) == word) {
      return true;
    }
  }
  return false;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// A non-negative whole number of any size, built digit by digit in some base;
// by hand because no library at hand does arbitrary-size base conversion.
class Magnitude {
 public:
  void multiply_add(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : m_limbs) {
      const uint64_t value = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(value % kLimbBase);
      carry = value / kLimbBase;
    }
    while (carry != 0) {
      m_limbs.push_back(static_cast<uint32_t>(carry % kLimbBase));
      carry /= kLimbBase;
    }
  }

  std::string decimal() const {
    if (m_limbs.empty()) {
      return "0";
    }
    std::string out = std::to_string(m_limbs.back());
    for (size_t i = m_limbs.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(m_limbs[i]);
      out += std::string(9 - limb.size(), '0') + limb;
    }
    return out;
  }

 private:
  static constexpr uint64_t kLimbBase = 1'000'000'000;
  std::vector<uint32_t> m_limbs;  // base 1e9, least significant first
};

// Converting digits of another base to decimal takes time that grows with the
// square of their number; a longer integer in such a base is refused. Decimal
// digits are kept as they are, at any length.
constexpr size_t kMaxConvertedDigits = 4096;

int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// `digits` (no sign, no underscores) in `base`; a sexagesimal number (base
// 60) has a decimal first part, then parts of 0 to 59 after colons.
std::string decimal_digits(std::string_view digits, uint32_t base) {
  Magnitude magnitude;
  bool after_colon = false;
  uint32_t part = 0;
  for (char c : digits) {
    if (c == ':') {
      if (after_colon) {
        magnitude.multiply_add(60, part);
      }
      after_colon = true;
      part = 0;
    } else if (after_colon) {
      part = part * 10 + static_cast<uint32_t>(digit_value(c));
    } else {
      magnitude.multiply_add(base == 60 ? 10 : base, static_cast<uint32_t>(digit_value(c)));
    }
  }
  if (after_colon) {
    magnitude.multiply_add(60, part);
  }
  return magnitude.decimal();
}

std::optional<Json> yaml_integer(std::string_view text) {
  if (!is_yaml_integer(text)) {
    return std::nullopt;
  }
  std::string clean = without_underscores(text);
  std::string sign;
  if (clean[0] == '-' || clean[0] == '+') {
    sign = clean.substr(0, 1);
    clean.erase(0, 1);
  }
  std::string_view digits = clean;
  uint32_t base = 10;
  if (digits.find(':') != std::string_view::npos) {
    base = 60;
  } else if (digits.starts_with("0b")) {
    base = 2;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
  }
  if (digits.empty()) {
    return std::nullopt;  // nothing but underscores after the prefix
  }
  if (base != 10 && digits.size() > kMaxConvertedDigits) {
    throw SettingsError("the integer " + std::string(text.substr(0, 20)) + "... has " +
                        std::to_string(digits.size()) + " digits in base " + std::to_string(base) +
                        ", more than the " + std::to_string(kMaxConvertedDigits) +
                        " that can be converted");
  }
  const std::string decimal = base == 10 ? std::string(digits) : decimal_digits(digits, base);
  return parse_integer_json(sign + decimal);
}

bool is_yaml_real(std::string_view text) {
  return is_special_real(text, true, {"inf", "Inf", "INF"}) ||
         is_special_real(text, false, {"nan", "NaN", "NAN"}) || is_yaml_decimal_real(text) ||
         is_yaml_sexagesimal_real(text);
}

std::optional<double> yaml_real(std::string_view text) {
  if (is_special_real(text, true, {"inf", "Inf", "INF"})) {
    const double inf = std::numeric_limits<double>::infinity();
    return text[0] == '-' ? -inf : inf;
  }
  if (is_special_real(text, false, {"nan", "NaN", "NAN"})) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (is_yaml_decimal_real(text)) {
    return parse_real_text(without_underscores(text));
  }
  if (!is_yaml_sexagesimal_real(text)) {
    return std::nullopt;
  }
  std::string clean = without_underscores(text);
  double sign = 1.0;
  if (clean[0] == '-' || clean[0] == '+') {
    sign = clean[0] == '-' ? -1.0 : 1.0;
    clean.erase(0, 1);
  }
  // Parts summed from the last, each worth 60 times the one after it.
  std::vector<std::string_view> parts;
  std::string_view rest = clean;
  for (size_t colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':')) {
    parts.push_back(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  parts.push_back(rest);
  double value = 0.0;
  double weight = 1.0;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    const std::optional<double> number_part = parse_real_text(*part);
    if (!number_part) {
      return std::nullopt;
    }
    value += *number_part * weight;
    weight *= 60.0;
  }
  return sign * value;
}

// [0-9]{4}-[0-9]{2}-[0-9]{2}, or [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)
// [0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
bool is_timestamp(std::string_view text) {
  constexpr std::string_view kDigits = Scan::kDigits;
  const auto exactly = [&](Scan& s, size_t count) { return s.take_run(kDigits, count) == count; };
  const auto one_or_two = [&](Scan& s) { return s.take_run(kDigits, 2) > 0; };
  {
    Scan s(text);
    if (exactly(s, 4) && s.take('-') && exactly(s, 2) && s.take('-') && exactly(s, 2) &&
        s.done()) {
      return true;
    }
  }
  Scan s(text);
  if (!(exactly(s, 4) && s.take('-') && one_or_two(s) && s.take('-') && one_or_two(s))) {
    return false;
  }
  if (!s.take_one_of("Tt") && s.take_run(" \t") == 0) {
    return false;
  }
  if (!(one_or_two(s) && s.take(':') && exactly(s, 2) && s.take(':') && exactly(s, 2))) {
    return false;
  }
  if (s.take('.')) {
    s.take_run(kDigits);
  }
  if (s.done()) {
    return true;
  }
  s.take_run(" \t");
  if (s.take('Z')) {
    return s.done();
  }
  if (!(s.take_one_of("+-") && one_or_two(s))) {
    return false;
  }
  if (s.take(':') && !exactly(s, 2)) {
    return false;
  }
  return s.done();
}

}  // namespace

PlainScalarType plain_scalar_type(std::string_view text) {
  if (is_null_word(text)) {
    return PlainScalarType::null;
  }
  if (bool_word(text)) {
    return PlainScalarType::boolean;
  }
  if (is_yaml_integer(text)) {
    return PlainScalarType::integer;
  }
  if (is_yaml_real(text)) {
    return PlainScalarType::real;
  }
  if (is_timestamp(text)) {
    return PlainScalarType::timestamp;
  }
  if (text == "<<") {
    return PlainScalarType::merge;
  }
  if (text == "=") {
    return PlainScalarType::value_key;
  }
  return PlainScalarType::text;
}

Json resolve_plain_scalar(std::string_view text) {
  switch (plain_scalar_type(text)) {
    case PlainScalarType::null:
      return Json();
    case PlainScalarType::boolean:
      return Json(*bool_word(text));
    case PlainScalarType::integer:
      // An integer form with no digit after its prefix (0x_) stays text.
      if (std::optional<Json> integer = yaml_integer(text)) {
        return *std::move(integer);
      }
      break;
    case PlainScalarType::real:
      if (const std::optional<double> real = yaml_real(text)) {
        return Json(*real);
      }
      break;
    default:
      break;
  }
  return Json(text);
}

std::optional<Json> resolve_tagged_scalar(std::string_view type, std::string_view text) {
  if (type == "str") {
    return Json(text);
  }
  if (type == "timestamp") {
    return is_timestamp(text) ? std::optional<Json>(Json(text)) : std::nullopt;
  }
  if (type == "null") {
    return Json();
  }
  if (type == "bool") {
    const std::optional<bool> flag = bool_word(text);
    return flag ? std::optional<Json>(Json(*flag)) : std::nullopt;
  }
  if (type == "int") {
    return yaml_integer(text);
  }
  if (type == "float") {
    if (const std::optional<double> real = yaml_real(text)) {
      return Json(*real);
    }
    if (const std::optional<Json> integer = yaml_integer(text)) {
      return Json(integer->number_as_real());
    }
  }
  return std::nullopt;
}

}  // namespace zarvo
