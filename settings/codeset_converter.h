// The platform's conversion between character encodings, for the settings
// file's text (locale_text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// `input` in codeset `from` converted to codeset `to`; nullopt on a character
// that is invalid in `from` or has no form in `to`. Throws SettingsError when
// the system cannot convert between the two at all.
std::optional<std::string> convert_codeset(std::string_view input, const std::string& from,
                                           const std::string& to);

}  // namespace zarvo
