/*
 * Checks the cut of balloon_text at and around the capacity, above all where it would split a
 * surrogate pair.
 */
#include "notify/balloon_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

TEST(BalloonText, FitsTheFieldWithItsNul) {
  struct Case {
    std::string text;
    size_t capacity;
    std::wstring expected;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  // With capacity 64 a text that is too long keeps 62 units. After 61 letters the pair's first
  // half is unit 62, so it goes too; after 60 the pair ends at 62 and stays whole.
  const Case cases[] = {
      {"ZARVO Desktop", 64, L"ZARVO Desktop"},
      {"\xC3\xA9t\xC3\xA9", 4, L"\u00E9t\u00E9"},
      {std::string(63, 'a'), 64, std::wstring(63, L'a')},
      {std::string(64, 'a'), 64, std::wstring(62, L'a') + L"\u2026"},
      {std::string(62, 'a') + smile, 64, std::wstring(62, L'a') + L"\u2026"},
      {std::string(61, 'a') + smile + "bb", 64, std::wstring(61, L'a') + L"\u2026"},
      {std::string(60, 'a') + smile + "bb", 64,
       std::wstring(60, L'a') + L"\xD83D\xDE00" + L"\u2026"},
      {"abc", 1, L""},
      {"abc", 0, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(balloon_text(c.text, c.capacity), c.expected) << c.text << " in " << c.capacity;
  }
}

}  // namespace
}  // namespace zarvo
