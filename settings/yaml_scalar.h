// The YAML 1.1 type rules for scalars: what a plain scalar's text means, and
// what a scalar with an explicit standard tag holds.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace zarvo {

// What the YAML 1.1 type rules make of a plain (unquoted, untagged) scalar's
// text. `merge` is the merge key "<<" and `value_key` the value key "=",
// which YAML 1.1 gives a meaning only as mapping keys.
enum class PlainScalarType { null, boolean, integer, real, timestamp, merge, value_key, text };

// Every check takes time linear in the length of the text.
PlainScalarType plain_scalar_type(std::string_view text);

// The value of a plain scalar: null, a boolean, an integer of any size, a
// real, or else its text. A time stamp (2001-12-14, 2001-12-14 21:59:43.10
// -5) stays text: the settings carry it as written; so do "<<" and "=",
// which the reader places before asking for a value. Throws
// SettingsError for an integer in base 2, 8, 16 or 60 of more than 4096
// digits, whose conversion to decimal would take time quadratic in its length.
Json resolve_plain_scalar(std::string_view text);

// The value of a scalar tagged !!`type`: "str" and "timestamp" give the text,
// "null" gives null, "bool", "int" and "float" read the text by the rules of
// their type ("float" also takes the integer forms). Returns nullopt when
// the text is not of the type, or the type is none of these. Throws as
// resolve_plain_scalar does.
std::optional<Json> resolve_tagged_scalar(std::string_view type, std::string_view text);

}  // namespace zarvo
