/*
 * Checks the conversions against fixed pairs in both directions, and the error descriptions only
 * by properties that do not depend on the system's language, apart from the fallback text.
 */
#include "common/windows_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

TEST(WindowsText, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"C:\\Zarvo\\logs", L"C:\\Zarvo\\logs"},
      {"Z\xc3\xa4rvo \xe2\x82\xac", L"Z\u00e4rvo \u20ac"},
      // Outside the basic plane: a surrogate pair in UTF-16.
      {"\xf0\x9d\x84\x9e", std::wstring{wchar_t(0xD834), wchar_t(0xDD1E)}},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(to_utf8(c.wide), c.utf8) << c.utf8;
  }
  // Replacement loses the original, so malformed input is checked one way only. The literal is
  // split because a hex escape would take the b as another digit.
  EXPECT_EQ(to_wide("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(to_utf8(std::wstring{L'a', wchar_t(0xD834), L'b'}), "a\xef\xbf\xbd" "b");
}

TEST(WindowsText, ErrorTextIsTheSystemsOneLineOrTheNumber) {
  const std::string text = windows_error_text(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text, windows_error_text(ERROR_FILE_NOT_FOUND));
  // The fallback prints the code in decimal: 0x2FFFFFFF is 805306367.
  EXPECT_EQ(windows_error_text(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace zarvo
