// The line end of the files the program writes for the user (the log, the
// settings file): CR LF on Windows, LF elsewhere. Readers take both anywhere.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

#ifdef _WIN32
inline constexpr std::string_view PLATFORM_LINE_END = "\r\n";
#else
inline constexpr std::string_view PLATFORM_LINE_END = "\n";
#endif

// `text`, whose lines end in "\n", with the platform's line ends.
inline std::string with_platform_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += PLATFORM_LINE_END;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zarvo
