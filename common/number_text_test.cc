/*
 * Tables of texts and expected values pin down what the integer and real readers accept and how a
 * double is written as text. A shared list of texts that are no number of either kind goes through
 * both readers, followed by near misses chosen for each reader. The readers return an optional,
 * and an empty one never equals a value, so a wrongly refused text fails its check without being
 * dereferenced. The last test joins the two directions by reading back what the formatter wrote.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarvo {
namespace {

// Text that no number reader accepts, whatever the kind of number. The
// separators 0x1C..0x1F are trimmed from lines but are not white space
// around a number; only ASCII digits count.
const char* const kNeverNumbers[] = {
    "",     " ",   "+",    "-",   "_1",    "1_",     "1__0",  "1_.5", "+-1",    "--1",
    "0x10", "1 2", "12 V", "2,5", "1,000", "\x1C 5", "5\x1F", "\x1D", "\uFF11", "\u0663",
};

// Both readers run over the same table, so they have to agree on numbers that fit in int64, the
// two limits included. "-0" must give plain 0, since an integer has no negative zero.
TEST(ParseIntegerTest, WholeNumbers) {
  struct Case {
    std::string text;
    int64_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+42", 42},
      {"007", 7},
      {"1_000", 1000},
      {"9_6_0_0", 9600},
      {" \t-12\r\n", -12},
      {"\u00A012\u3000", 12},  // no-break space, ideographic space
      {"\u202812\u2009", 12},  // line separator, thin space
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_integer_text(c.text), c.expected) << c.text;
    EXPECT_EQ(parse_integer_json(c.text), Json(c.expected)) << c.text;
  }
}

// The first two cases lie one step outside int64 on either side. The expected digits show the
// normal form of a big integer: underscores and leading zeros are gone, while a minus sign stays.
TEST(ParseIntegerTest, BeyondInt64OnlyAsJson) {
  struct Case {
    std::string text;
    std::string digits;
  };
  const Case cases[] = {
      {"9223372036854775808", "9223372036854775808"},
      {"-9_223_372_036_854_775_809", "-9223372036854775809"},
      {"000123456789012345678901234567890", "123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_integer_text(c.text), std::nullopt) << c.text;
    std::optional<Json> value = parse_integer_json(c.text);
    // ASSERT rather than EXPECT, because the next lines dereference the optional and then ask for
    // text that belongs to the big integer kind.
    ASSERT_TRUE(value.has_value()) << c.text;
    ASSERT_EQ(value->kind(), Json::Kind::big_integer) << c.text;
    EXPECT_EQ(value->big_integer_text(), c.digits) << c.text;
  }
}

TEST(ParseIntegerTest, RejectsAnythingElse) {
  for (const char* text : kNeverNumbers) {
    EXPECT_EQ(parse_integer_json(text), std::nullopt) << text;
  }
  // The real reader takes the first five, so they mark where the two grammars part. U+200B, the
  // zero width space, does not have the Unicode white space property and so must not be trimmed.
  for (const char* text : {"1.0", "1.", "1e3", "inf", "nan", "\u200B1"}) {
    EXPECT_EQ(parse_integer_json(text), std::nullopt) << text;
  }
}

// A magnitude outside the range of double is still a number: too large gives infinity and too
// small gives zero. The exponent alone does not decide this. In the case with 400 zeros the digit
// 1 stands for 1e-401, and its exponent of 400 brings it back to 0.1; a zero stays zero under a
// huge exponent.
TEST(ParseRealTest, DecimalNumbers) {
  struct Case {
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-12.25", -12.25},
      {"+1e3", 1000.0},
      {"1E-3", 0.001},
      {"1_000", 1000.0},
      {"1_0.5", 10.5},
      {"1.2_5", 1.25},
      {"1e1_0", 1e10},
      {"  2.5\n", 2.5},
      {"\u00852.5\u202F", 2.5},  // next line, narrow no-break space
      {"0.1", 0.1},
      {"4.9e-324", 5e-324},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"1e99999999999999999999", std::numeric_limits<double>::infinity()},
      {"0e99999999999999999999", 0.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      // DBL_MAX written out in full.
      {"1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
       "5863276687817154045895351438246423432132688946418276846754670353751698604991057655128207"
       "6245490090389328944075868508455133942304583236903222948165808559332123348274797826204144"
       "723168738177180919299881250404026184124858368",
       std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    // The comparison is exact, with no tolerance, so the reader must deliver the nearest double.
    EXPECT_EQ(parse_real_text(c.text), c.expected) << c.text;
  }
  // Zero and negative zero compare equal, so the table above could not notice a lost sign; signbit
  // can.
  std::optional<double> negative_zero = parse_real_text("-0.0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(ParseRealTest, Words) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"inf", inf}, {"INF", inf}, {"-Infinity", -inf}, {"+iNfInItY", inf}, {" inf ", inf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_real_text(c.text), c.expected) << c.text;
  }
  // NaN is unequal even to itself, so these texts cannot share the table and are tested with
  // isnan. The sign is accepted but the sign of the result is left open.
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    std::optional<double> value = parse_real_text(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

TEST(ParseRealTest, RejectsAnythingElse) {
  for (const char* text : kNeverNumbers) {
    EXPECT_EQ(parse_real_text(text), std::nullopt) << text;
  }
  // Near misses: an exponent without digits or without a number before it, an underscore beside
  // the point or the e, words cut short or run on, and the hexadecimal and suffixed forms of C.
  for (const char* text : {".", "e5", ".e5", "1e", "1e+", "1.2.3", "1_e5", "1e_5", "1._5",
                           "infinit", "infinityy", "in", "nan1", "0x1p3", "1d5", "1.5f"}) {
    EXPECT_EQ(parse_real_text(text), std::nullopt) << text;
  }
}

// The pairs around each limit fix the switch of notation: 0.0001 has exponent -4 and stays fixed
// while 1e-05 does not, and 1234567890123456.0 has exponent 15 while 1e16 has 16. Negative zero
// keeps its sign, but a negative NaN loses it.
TEST(FormatRealTest, ShortestRoundTripForm) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {12.0, "12.0"},
      {300.0, "300.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      // Fixed notation while the decimal exponent lies in [-4, 16).
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1.5e300, "1.5e+300"},
      {-2.5e-100, "-2.5e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_real(c.value), c.expected) << c.expected;
  }
}

TEST(FormatRealTest, ReadsBackAsTheSameValue) {
  // Includes the smallest subnormal and the smallest normal double. The last literal is 2^53 + 1,
  // which no double holds, so the value tested is already the rounded 9007199254740992.
  for (double value : {0.1, 2.0 / 3.0, 1e-7, 123456.789, 5e-324, 2.2250738585072014e-308, 1e22,
                       9007199254740993.0}) {
    std::string text = format_real(value);
    EXPECT_EQ(parse_real_text(text), value) << text;
  }
}

}  // namespace
}  // namespace zarvo
