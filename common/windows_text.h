// UTF-8 text to and from the UTF-16 text of the Windows API, and the API's
// error descriptions as UTF-8. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// Malformed input (invalid UTF-8, unpaired surrogates) comes out with U+FFFD
// in its place: the Windows API is given and gives back paths and messages,
// where a replaced character beats a failure.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's description of a Windows error code (GetLastError(), an
// LSTATUS) in UTF-8 (the ANSI code page would put bytes of another encoding
// into readings and the log), without its closing period and line end, or
// "error <code>" when the system has none.
std::string windows_error_text(unsigned long code);

}  // namespace zarvo
