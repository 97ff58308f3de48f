// Converting the settings file's text between UTF-8, which the program uses
// inside, and the encoding of the user's locale, which the file is in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The character encoding of the current locale (nl_langinfo(CODESET)), for
// example "UTF-8", "ISO-8859-1" or, in the plain C locale, "ANSI_X3.4-1968";
// on Windows the user's ANSI code page, as "CP1252".
std::string locale_codeset();

// Whether a codeset is read and written as UTF-8: UTF-8 itself (also as the
// code page CP65001), and the C/POSIX locale's ASCII, which current runtimes
// treat as UTF-8.
bool codeset_is_utf8(std::string_view codeset);

// UTF-8 text in `codeset`; nullopt when the text is not valid UTF-8 or holds
// a character that the codeset cannot represent. Throws SettingsError when
// the system cannot convert to the codeset at all.
std::optional<std::string> utf8_to_codeset(std::string_view text, const std::string& codeset);

// Bytes in `codeset` as UTF-8 text; nullopt when they are not valid text in
// that codeset. Throws SettingsError when the system cannot convert from the
// codeset at all.
std::optional<std::string> codeset_to_utf8(std::string_view bytes, const std::string& codeset);

// The platform's conversion between character encodings, which the two above
// use (locale_text_posix.cc: iconv; locale_text_windows.cc: the code page
// calls). `input` in codeset `from` converted to codeset `to`; nullopt on a
// character that is invalid in `from` or has no form in `to`. Throws
// SettingsError when the system cannot convert between the two at all.
std::optional<std::string> convert_codeset(std::string_view input, const std::string& from,
                                           const std::string& to);

}  // namespace zarvo
