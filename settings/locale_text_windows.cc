// Encodings through the Windows code page functions; the locale's encoding is
// the user's ANSI code page.
#include <windows.h>

#include <charconv>
#include <string_view>

#include "common/ascii.h"
#include "settings/locale_text.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

constexpr UINT kUtf8CodePage = CP_UTF8;

// "CP1252" (any letter case) or "UTF-8" as a code page number.
UINT code_page_of(const std::string& codeset) {
  // This test comes first because the ASCII names count as UTF-8 and have no "cp" prefix; further
  // down they would end in the throw.
  if (codeset_is_utf8(codeset)) {
    return kUtf8CodePage;
  }
  const std::string_view name(codeset);
  UINT number = 0;
  if (name.size() > 2 && starts_with_ignoring_case(name, "cp")) {
    const auto [end, error] = std::from_chars(name.data() + 2, name.data() + name.size(), number);
    // from_chars stops at the first character that is no digit, so the end test refuses "CP1252x".
    // A number too large for UINT sets the error instead.
    if (error == std::errc() && end == name.data() + name.size() && IsValidCodePage(number)) {
      return number;
    }
  }
  throw SettingsError("cannot convert between " + codeset + " and UTF-8: unknown code page");
}

std::optional<std::wstring> to_utf16(std::string_view input, UINT code_page) {
  // The Windows call fails on a length of 0, which would make empty text look like text that does
  // not convert.
  if (input.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(input.size());
  // With no output buffer the call only measures, in UTF-16 units: "caf\xE9" in CP1252 gives 4.
  // MB_ERR_INVALID_CHARS makes malformed input return 0 rather than replacement characters.
  const int length =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, input.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, input.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> from_utf16(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) {
    return std::string();
  }
  // UTF-8 takes neither flag nor the default-character report; other code
  // pages report a character they cannot hold instead of a best-fit guess.
  const bool utf8 = code_page == kUtf8CodePage;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* report = utf8 ? nullptr : &used_default;
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, report);
  // A character the page lacks still yields a positive length, so the report decides: a Greek
  // capital omega for CP1252 gives nullopt here.
  if (length <= 0 || used_default) {
    return std::nullopt;
  }
  std::string output(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), size, output.data(), length, nullptr, report);
  if (used_default) {
    return std::nullopt;
  }
  return output;
}

}  // namespace

// GetACP returning 1252 gives "CP1252", the form that code_page_of parses back.
std::string locale_codeset() { return "CP" + std::to_string(GetACP()); }

std::optional<std::string> convert_codeset(std::string_view input, const std::string& from,
                                           const std::string& to) {
  // Both names are resolved before the input is looked at, so an unknown codeset throws even for
  // empty text.
  const UINT from_page = code_page_of(from);
  const UINT to_page = code_page_of(to);
  // UTF-16 is the middle step for every pair of pages, so the input is validated even when both
  // pages are the same.
  const std::optional<std::wstring> wide = to_utf16(input, from_page);
  if (!wide) {
    return std::nullopt;
  }
  return from_utf16(*wide, to_page);
}

}  // namespace zarvo
