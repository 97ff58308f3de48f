#include "settings/yaml_scalar.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/number_text.h"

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

bool full_match(std::string_view text, const std::regex& pattern) {
  return std::regex_match(text.begin(), text.end(), pattern);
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
  static const std::regex pattern(
      "[-+]?0b[0-1_]+|[-+]?0o?[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+");
  if (!full_match(text, pattern)) {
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
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
  }
  if (digits.empty()) {
    return std::nullopt;  // nothing but underscores after the prefix
  }
  const std::string decimal = base == 10 ? std::string(digits) : decimal_digits(digits, base);
  return parse_integer_json(sign + decimal);
}

std::optional<double> yaml_real(std::string_view text) {
  static const std::regex number(
      "[-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9_]+([eE][-+][0-9]+)?");
  static const std::regex sexagesimal("[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*");
  static const std::regex infinity("[-+]?\\.(inf|Inf|INF)");
  static const std::regex not_a_number("\\.(nan|NaN|NAN)");
  if (full_match(text, infinity)) {
    const double inf = std::numeric_limits<double>::infinity();
    return text[0] == '-' ? -inf : inf;
  }
  if (full_match(text, not_a_number)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (full_match(text, number)) {
    return parse_real_text(without_underscores(text));
  }
  if (!full_match(text, sexagesimal)) {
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

bool is_timestamp(std::string_view text) {
  static const std::regex pattern(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?");
  return full_match(text, pattern);
}

}  // namespace

Json resolve_plain_scalar(std::string_view text) {
  if (is_null_word(text)) {
    return Json();
  }
  if (const std::optional<bool> flag = bool_word(text)) {
    return Json(*flag);
  }
  if (std::optional<Json> integer = yaml_integer(text)) {
    return *std::move(integer);
  }
  if (const std::optional<double> real = yaml_real(text)) {
    return Json(*real);
  }
  return Json(text);  // text, time stamps included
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
