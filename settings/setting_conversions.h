// Converting a setting's value to the number or text its reader needs; the
// table of keys (agent_settings.h) applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zarvo {

// To a whole number: an integer stays; a finite real is cut toward zero
// (2.9 gives 2); true and false give 1 and 0; text must spell a whole
// decimal number (see parse_integer_text). Anything else, and a value out
// of the int64 range, gives nullopt.
std::optional<int64_t> setting_to_integer(const Json& value);

// To a real: an integer gives the same value; a real stays; true and false
// give 1.0 and 0.0; text must be in the real-number text form (see
// parse_real_text). Anything else gives nullopt.
std::optional<double> setting_to_real(const Json& value);

// To a truth value: true and false stay; text "true" or "false" in any case
// (what a settings file read line by line gives). Anything else gives nullopt.
std::optional<bool> setting_to_bool(const Json& value);

// The value as text where text is needed (a log line, a URL path, a header):
// text as it is, any other value as its JSON text (5, true, null).
std::string setting_to_text(const Json& value);

// The API key as text. A hand-edited settings file may give another kind of
// value: a number or boolean counts as its text (12345, true), null (and a
// missing key, passed as nullptr) as empty text.
std::string api_key_text(const Json* value);

}  // namespace zarvo
