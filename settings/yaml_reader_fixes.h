// What the YAML reader corrects around yaml-cpp, a YAML 1.2 parser, so that a
// settings file reads as the YAML 1.1 document it is. Each function fixes one
// place where yaml-cpp reads a file differently; the reader's tests show each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The text with the line breaks that YAML 1.1 has and yaml-cpp does not read
// as such made ones it reads, each byte keeping its position (so that the
// parser's positions still point into the text): a CR alone becomes LF, a
// NEL (U+0085) becomes CR LF. YAML 1.1 ends lines at CR, LF, CR LF and NEL
// alike; yaml-cpp counts lines at LF only and takes NEL as a character.
std::string with_yaml11_line_breaks(std::string_view text);

// The first character that YAML 1.1 does not allow in a file (a control
// character other than tab, LF, CR and NEL, or U+FFFE, U+FFFF), with its
// byte position; nullopt when there is none. yaml-cpp reads them as text.
struct UnprintableCharacter {
  size_t position = 0;
  char32_t code = 0;
};
std::optional<UnprintableCharacter> unprintable_character(std::string_view text);

// Where the scalar of the node that starts at `node` begins: past its tag and
// anchor, if it has them. yaml-cpp marks a node where its properties start.
size_t scalar_start(std::string_view source, size_t node);

// Where the quoted scalar that begins at `scalar` (see scalar_start) misses
// its closing quote: the position of its opening quote; nullopt when it is
// closed or is not quoted. yaml-cpp ends a quoted scalar at the end of the
// text without an error when the text ends in a line break, so that a quote
// left open takes in every line below it.
std::optional<size_t> unclosed_quote(std::string_view source, size_t scalar);

// A double-quoted scalar's text with the escapes \N and \_ as UTF-8: yaml-cpp
// gives them as the single bytes 0x85 and 0xA0, which are not text. Any
// other byte that is not part of a valid UTF-8 sequence is left as it is.
std::string with_utf8_escapes(std::string text);

// A folded block scalar with the keep indicator (">+") whose header begins
// at `scalar`, `value` as yaml-cpp read it: the value with the line break
// that yaml-cpp drops when empty lines end the scalar after a line that is
// not more indented. Other scalars are returned unchanged.
std::string with_kept_line_breaks(std::string value, std::string_view source, size_t scalar);

}  // namespace zarvo
