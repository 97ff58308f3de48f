/*
 * Checks the UTF-8 helpers against tables of literal byte strings, so that an expectation is exact
 * bytes and not the result of another decoder. The table-driven tests walk their rows with EXPECT
 * checks, which go on after a failure, and stream the input, the count or the expected text to
 * name the failing row. The tests share nothing but the replacement constant and can run in any
 * order.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

using std::string_literals::operator""s;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Test, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    // A row with an embedded NUL needs the s suffix: a bare literal is converted only up to the
    // NUL, so "a\0b" would become "a".
    std::string bytes;
    std::string expected;
  };
  const std::string R = kReplacement;
  // In the row E2 28 A1, 28 cannot continue E2, so E2 is replaced alone, 28 stays as "(" and the
  // stray A1 gets its own replacement. E2 82 before x is a valid start of a sequence, so its two
  // bytes give one.
  const Case cases[] = {
      {"", ""},
      {"plain \x7F", "plain \x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\0b"s, "a\0b"s},
      {"\xFF", R},
      {"\x80\xBF", R + R},     // lone continuation bytes, one each
      {"\xC3", R},             // cut off at the end
      {"\xE2\x82x", R + "x"},  // truncated three-byte sequence: one replacement
      {"\xF0\x9F\x98x", R + "x"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xE2\x28\xA1", R + "(" + R},
      {"\xF0\x9F\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.bytes;
    // Lossy decoding leaves text unchanged exactly when it was valid, so the row's own two columns
    // tell the expected validity.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
  }
}

TEST(Utf8Test, ValidPrefixStopsAtTheFirstBadSequence) {
  // The result counts bytes: a, b and the two-byte C3 A9 make 4.
  EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9"), 4u);
  EXPECT_EQ(valid_utf8_prefix("ab\xC3"), 2u);
  EXPECT_EQ(valid_utf8_prefix("\xE2\x82\xAC\xFFzz"), 3u);
}

TEST(Utf8Test, CountsAndCutsByCodePoint) {
  // a, e-acute (2 bytes), euro (3 bytes), grinning face (4 bytes), z
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(code_point_count(text), 5u);
  EXPECT_EQ(code_point_count(""), 0u);
  struct Case {
    size_t count;
    std::string first;
    std::string last;
  };
  // The cuts differ in bytes for the same count: for 2, the first part has 1 + 2 = 3 bytes and the
  // last 4 + 1 = 5.
  const Case cases[] = {
      {0, "", ""},
      {1, "a", "z"},
      {2, "a\xC3\xA9", "\xF0\x9F\x98\x80z"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {5, text, text},
      {200, text, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_code_points(text, c.count), c.first) << c.count;
    EXPECT_EQ(last_code_points(text, c.count), c.last) << c.count;
  }
}

TEST(Utf8Test, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // In the last row C2 is also the lead byte of U+0085 and U+00A0, but alone it is no white space,
  // so it stays and shields the space before it.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\x1C\x1D\x1E\x1Fz y\x1F", "z y"},
      {"\u0085\u00A0x\u1680", "x"},
      {"\u2000\u200Ax\u2028\u2029", "x"},
      {"\u202F\u205Fx\u3000", "x"},
      {" inner \u00A0 space ", "inner \u00A0 space"},
      // Not white space: zero-width space, BOM, NUL.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"\0x\0"s, "\0x\0"s},
      // Malformed bytes next to white space stay.
      {" \xFF \xC2", "\xFF \xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.expected) << c.text;
  }
}

TEST(Utf8Test, AppendsEncodedCodePoints) {
  struct Case {
    char32_t code_point;
    std::string expected;
  };
  // The values sit on both sides of each change in length: 7F and 80, 7FF and 800, FFFF and 10000.
  const Case cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not scalar values: written as U+FFFD.
      {0xD800, kReplacement},
      {0x110000, kReplacement},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so that overwriting the string instead of appending to it would show.
    std::string out = "prefix";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "prefix" + c.expected) << static_cast<uint32_t>(c.code_point);
  }
}

TEST(Utf8Test, EscapesControlCharactersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, caf\u00e9 \\ back", "plain text, caf\u00e9 \\ back"},
      {"line\nforged [ERROR] x", "line\\nforged [ERROR] x"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"nel\xc2\x85 csi\xc2\x9b", "nel\\u0085 csi\\u009b"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"bad \xff\xc2", "bad \xff\xc2"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escape_control_characters(text), escaped) << escaped;
  }
}

}  // namespace
}  // namespace zarvo
