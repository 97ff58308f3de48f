/*
 * Turns a setting's JSON value into the type its reader needs, choosing by the value's kind. The
 * number and truth conversions answer nullopt for what they cannot convert, while the text
 * conversions always give a string.
 */
#include "settings/setting_conversions.h"

#include <cmath>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/number_text.h"

namespace zarvo {

std::optional<int64_t> setting_to_integer(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::integer:
      return value.as_integer();
    case Json::Kind::boolean:
      return value.as_bool() ? 1 : 0;
    case Json::Kind::real: {
      // Cutting comes before the range check, and the check before the cast, because casting a
      // double outside int64 is undefined behaviour.
      const double truncated = std::trunc(value.as_real());
      // -2^63 is exact as a double; 2^63 is the first value out of range.
      if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 ||
          truncated >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<int64_t>(truncated);
    }
    case Json::Kind::text:
      return parse_integer_text(value.as_text());
    // Besides null, arrays and objects this takes big_integer, which setting_to_real does accept.
    default:
      return std::nullopt;
  }
}

std::optional<double> setting_to_real(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::integer:
      return static_cast<double>(value.as_integer());
    case Json::Kind::big_integer:
      return value.number_as_real();
    case Json::Kind::boolean:
      return value.as_bool() ? 1.0 : 0.0;
    case Json::Kind::real:
      return value.as_real();
    case Json::Kind::text:
      return parse_real_text(value.as_text());
    default:
      return std::nullopt;
  }
}

std::optional<bool> setting_to_bool(const Json& value) {
  if (value.is_bool()) {
    return value.as_bool();
  }
  if (value.is_text() && equal_ignoring_case(value.as_text(), "true")) {
    return true;
  }
  if (value.is_text() && equal_ignoring_case(value.as_text(), "false")) {
    return false;
  }
  // Numbers end here too: 1 is not taken as true, although setting_to_integer turns true into 1.
  return std::nullopt;
}

std::string setting_to_text(const Json& value) {
  // Text skips to_json_text, which would put it in quotes.
  return value.is_text() ? value.as_text() : to_json_text(value);
}

std::string api_key_text(const Json* value) {
  // Null is caught here because setting_to_text would make it the four-letter key "null".
  if (value == nullptr || value->is_null()) {
    return {};
  }
  return setting_to_text(*value);
}

}  // namespace zarvo
