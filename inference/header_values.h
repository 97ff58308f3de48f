// Header values as HTTP/1.1 carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The bytes that carry `text` (UTF-8) as a header value: every character as
// its Latin-1 byte, so "é" goes out as the single byte 0xE9.
// Returns std::nullopt when a header cannot hold the text: a CR, LF or NUL
// (which would end or cut the header), a character above U+00FF, or
// malformed UTF-8.
std::optional<std::string> latin1_header_value(std::string_view text);

}  // namespace zarvo
