// Text for the fixed-size fields of a notification-area balloon. Windows only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

// `utf8` in UTF-16 that fits a field of `capacity` characters with its
// closing NUL: whole when it fits, else cut before a whole character (never
// between the two halves of a surrogate pair) and ended with "…".
std::wstring balloon_text(std::string_view utf8, size_t capacity);

}  // namespace zarvo
