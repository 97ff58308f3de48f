/*
 * Converts text with the Windows API in two passes: a first call without an output buffer returns
 * the size needed, and a second fills a string of that size. The input length is passed
 * explicitly, so the views need no terminating NUL and embedded NULs are converted too. Error
 * descriptions are fetched as UTF-16 and take the same way to UTF-8.
 */
#include "common/windows_text.h"

#include <windows.h>

#include <climits>

namespace zarvo {

std::wstring to_wide(std::string_view utf8) {
  // The API takes the length as an int and treats 0 as an error, so both cases return early with
  // an empty string.
  if (utf8.empty() || utf8.size() > INT_MAX) {
    return {};
  }
  const int input_size = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), input_size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), input_size, wide.data(), size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) {
    return {};
  }
  const int input_size = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), input_size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), input_size, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast. On failure the
  // length is 0 and the view stays empty.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.ends_with(L'.')) {
    text.remove_suffix(1);  // the description goes after a colon, inside a sentence
  }
  std::string description = to_utf8(text);
  // Only after the conversion, since text points into this buffer.
  LocalFree(buffer);
  return description.empty() ? "error " + std::to_string(code) : description;
}

}  // namespace zarvo
