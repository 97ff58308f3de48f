// UTF-8 helpers: lossy decoding, counting and cutting by code points,
// Unicode white-space trimming and escaping control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

// Returns the bytes as valid UTF-8, each malformed sequence replaced by
// U+FFFD (one replacement per maximal invalid subpart, as Unicode advises).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// The length in bytes of the longest prefix made of whole, valid characters.
size_t valid_utf8_prefix(std::string_view bytes);

// Counts code points of valid UTF-8 text.
size_t code_point_count(std::string_view text);

// The first / last `count` code points of valid UTF-8 text (the whole text
// when it is shorter).
std::string first_code_points(std::string_view text, size_t count);
std::string last_code_points(std::string_view text, size_t count);

// Removes Unicode white space (the White_Space property: ASCII space, tab,
// LF, VT, FF, CR, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, and the separators 0x1C..0x1F) at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The text with its control characters made visible, so that outside text
// can neither forge a line of a log nor drive a terminal: line feed, carriage
// return and tab as \n, \r and \t, other C0 controls and DEL as \xHH, C1
// controls, U+2028 and U+2029 as \uHHHH, and a backslash that precedes none
// of these as itself. Other bytes, invalid UTF-8 included, are kept.
std::string escape_control_characters(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace zarvo
