// The JSON reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

using std::string_literals::operator""s;

// Encodes ASCII text as UTF-16 or UTF-32 with the given byte order.
std::string widen(std::string_view ascii, size_t width, bool big_endian) {
  // An ASCII byte is its own code unit value and the other bytes of the unit are zero, so one byte
  // is placed at the low-order end: widen("7", 2, false) gives 37 00 and widen("7", 2, true) gives
  // 00 37.
  std::string out;
  for (char c : ascii) {
    std::string unit(width, '\0');
    unit[big_endian ? width - 1 : 0] = c;
    out += unit;
  }
  return out;
}

// Turns both outcomes into text, so that one EXPECT_EQ against the message covers them. Wrongly
// accepted input comes back as "parsed: " and the value written out again, which matches no
// expected message and shows what was read. Only JsonParseError is caught; any other exception
// leaves the function and fails the test.
std::string parse_error(std::string_view bytes) {
  try {
    Json value = parse_json(bytes);
    return "parsed: " + to_json_text(value);
  } catch (const JsonParseError& error) {
    return error.what();
  }
}

TEST(JsonParseTest, Values) {
  struct Case {
    std::string input;
    Json expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The C++ type of each expected literal picks the Json kind, and equality keeps integers and
  // reals apart. So "1.0" and "1E2" must give reals, while "-0" must give the integer 0. The
  // integer rows sit on both sides of the int64_t range: one below INT64_MIN has to become a big
  // integer without losing a digit. Reals out of range become infinity or zero and are no error.
  const Case cases[] = {
      {" \t\r\n{\"a\": [1, -2.5e3, true, false, null], \"b\": {}}\n ",
       JsonObject{{"a", JsonArray{1, -2500.0, true, false, Json()}}, {"b", JsonObject{}}}},
      {"[]", JsonArray{}},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"123456789012345678901234567890", Json::big_integer("123456789012345678901234567890")},
      {"-9223372036854775809", Json::big_integer("-9223372036854775809")},
      {"-0", 0},
      {"1.0", 1.0},
      {"1E2", 100.0},
      {"2e-1", 0.2},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"Infinity", inf},
      {"[-Infinity]", JsonArray{-inf}},
      // A repeated name keeps its first place and its last value.
      {R"({"a": 1, "b": 2, "a": 3})", JsonObject{{"a", 3}, {"b", 2}}},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Lone surrogate escapes cannot live in UTF-8 text: each becomes U+FFFD.
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0067")", "\xEF\xBF\xBDg"},
      // Raw UTF-8 and DEL pass through.
      {"\"caf\xC3\xA9 \x7F\"", "caf\xC3\xA9 \x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json(c.input), c.expected) << c.input;
  }
}

// These values cannot go into the table above: NaN is unequal to itself, and -0.0 == 0.0 holds, so
// a lost sign would pass unnoticed.
TEST(JsonParseTest, SpecialRealsKeepTheirSign) {
  EXPECT_TRUE(std::isnan(parse_json("NaN").as_real()));
  Json negative_zero = parse_json("-0.0");
  // ASSERT stops the test here if the fraction did not make the value a real, before as_real() is
  // called on another kind.
  ASSERT_TRUE(negative_zero.is_real());
  EXPECT_TRUE(std::signbit(negative_zero.as_real()));
}

TEST(JsonParseTest, DetectsTheEncodingFromTheFirstBytes) {
  const std::string text = R"({"k": [1, "x"]})";
  const Json expected(JsonObject{{"k", JsonArray{1, "x"}}});
  struct Case {
    std::string label;
    std::string bytes;
  };
  // Without a mark, the zero bytes among the first four tell the encodings apart: the text starts
  // 7B 00 22 00 in UTF-16-LE but 7B 00 00 00 in UTF-32-LE. The UTF-32-LE mark FF FE 00 00 begins
  // with the UTF-16-LE mark FF FE, so the longer one has to be recognised first. The s suffix
  // keeps the zero bytes of the marks, where a plain literal would end at the first one.
  const Case cases[] = {
      {"utf-8", text},
      {"utf-8 with BOM", "\xEF\xBB\xBF" + text},
      {"utf-16-le", widen(text, 2, false)},
      {"utf-16-be", widen(text, 2, true)},
      {"utf-16-le with BOM", "\xFF\xFE" + widen(text, 2, false)},
      {"utf-16-be with BOM", "\xFE\xFF" + widen(text, 2, true)},
      {"utf-32-le", widen(text, 4, false)},
      {"utf-32-be", widen(text, 4, true)},
      {"utf-32-le with BOM", "\xFF\xFE\0\0"s + widen(text, 4, false)},
      {"utf-32-be with BOM", "\0\0\xFE\xFF"s + widen(text, 4, true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json(c.bytes), expected) << c.label;
  }
  // Two bytes are enough to tell UTF-16.
  EXPECT_EQ(parse_json(widen("7", 2, false)), Json(7));
  EXPECT_EQ(parse_json(widen("7", 2, true)), Json(7));
  // Characters outside the BMP arrive as surrogate pairs in UTF-16, as one unit in UTF-32.
  EXPECT_EQ(parse_json("\"\0=\xD8\0\xDE\"\0"s), Json("\xF0\x9F\x98\x80"));
  // The middle unit, 00 F6 01 00, is 0x1F600 in little-endian order. In the UTF-16 line above, the
  // same character is 0x1F600 - 0x10000 = 0xF600, split into 0xD83D and 0xDE00.
  EXPECT_EQ(parse_json("\"\0\0\0\x00\xF6\x01\0\"\0\0\0"s), Json("\xF0\x9F\x98\x80"));
}

TEST(JsonParseTest, ErrorsNameThePosition) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"   ", "Expecting value: line 1 column 4 (char 3)"},
      {"[1, 2] x", "Extra data: line 1 column 8 (char 7)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"-Infinity x", "Extra data: line 1 column 11 (char 10)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{'a':1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"ab\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud800\\u12\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      {"nul", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"+1", "Expecting value: line 1 column 1 (char 0)"},
      {".5", "Expecting value: line 1 column 1 (char 0)"},
      {"[\n  1,\n  x]", "Expecting value: line 3 column 3 (char 9)"},
      // Positions count characters, not bytes.
      {"\"\xC3\xA9\" x", "Extra data: line 1 column 5 (char 4)"},
      {widen("[1 x]", 2, false), "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\xEF\xBB\xBF[x]", "Expecting value: line 1 column 2 (char 1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.message) << c.input;
  }
}

TEST(JsonParseTest, RejectsMalformedEncodings) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Positions here are byte offsets from the start of the input, mark included: after the three
  // bytes EF BB BF and a quote, the byte 0x80 is at 4. The bytes C0 A2 are an overlong form of the
  // quote 0x22, which must not end the string. In the last row the second unit is 0x110000, one
  // past the highest code point.
  const Case cases[] = {
      {"\"\xFF\"", "Invalid UTF-8: byte 0xff at position 1"},
      {"\"\xC3\"", "Invalid UTF-8: byte 0xc3 at position 1"},
      // Surrogates and overlong forms are not UTF-8.
      {"\"\xED\xA0\x80\"", "Invalid UTF-8: byte 0xed at position 1"},
      {"\"\xC0\xA2\"", "Invalid UTF-8: byte 0xc0 at position 1"},
      {"\xEF\xBB\xBF\"\x80\"", "Invalid UTF-8: byte 0x80 at position 4"},
      {widen("[1]", 2, false) + "x", "Invalid UTF-16: truncated data"},
      {"\"\0\0\xD8\"\0"s, "Invalid UTF-16: unpaired surrogate at position 2"},
      {"\"\0\0\xDC\"\0"s, "Invalid UTF-16: unpaired surrogate at position 2"},
      {"1\0\0\0\0\0\x11\0"s, "Invalid UTF-32: code point out of range at position 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.message) << c.input;
  }
}

// The limit is inclusive: 512 open brackets pass and the 513th, at char 512, is the one reported.
// The long unclosed runs must end in JsonParseError instead of using up the stack.
TEST(JsonParseTest, NestingIsLimited) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parse_json(nested(512)));
  EXPECT_EQ(parse_error(nested(513)), "Nesting too deep: line 1 column 513 (char 512)");
  EXPECT_THROW(parse_json(std::string(1'000'000, '[')), JsonParseError);
  EXPECT_THROW(parse_json(std::string(1'000'000, '{')), JsonParseError);
}

TEST(JsonParseTest, WrittenTextReadsBackTheSame) {
  Json value(JsonObject{
      {"text", "\"q\" \\ \n \x01 caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"numbers", JsonArray{0, -7, 0.1, 1e-05, 1e+16, 5e-324, -0.0,
                            Json::big_integer("-98765432109876543210")}},
      {"nested", JsonObject{{"z", JsonArray{}}, {"a", JsonObject{}}, {"m", Json()}}},
  });
  // Holds only if writer and reader agree on kinds and member order as well, since equality
  // compares both. The real 1e+16, for instance, must keep its exponent in the text to be read
  // back as a real, and the members z, a, m are unsorted so that any sorting would show.
  EXPECT_EQ(parse_json(to_json_text(value)), value);
}

}  // namespace
}  // namespace zarvo
