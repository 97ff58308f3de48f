// The JSON writer.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarvo {
namespace {

struct WriteCase {
  Json value;
  std::string expected;
};

// Takes a pointer range so that tables of any length can share it. The expected text is added to a
// failure to show which row it belongs to.
void expect_written(const WriteCase* begin, const WriteCase* end) {
  for (const WriteCase* c = begin; c != end; ++c) {
    EXPECT_EQ(to_json_text(c->value), c->expected) << c->expected;
  }
}

TEST(JsonWriterTest, Scalars) {
  const double inf = std::numeric_limits<double>::infinity();
  // Reals keep a sign that they are real, as in "12.0". The sum 0.1 + 0.2 is not the double
  // nearest to 0.3, so it needs all 17 digits to read back the same.
  const WriteCase cases[] = {
      {Json(), "null"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(0), "0"},
      {Json(INT64_MIN), "-9223372036854775808"},
      {Json::big_integer("-123456789012345678901234567890"), "-123456789012345678901234567890"},
      {Json(12.0), "12.0"},
      {Json(-0.0), "-0.0"},
      {Json(1e-05), "1e-05"},
      {Json(1e16), "1e+16"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(std::nan("")), "NaN"},
      {Json(inf), "Infinity"},
      {Json(-inf), "-Infinity"},
  };
  expect_written(std::begin(cases), std::end(cases));
}

TEST(JsonWriterTest, TextEscapes) {
  // The slash is written as it is. The explicit length 4 keeps the leading zero byte, at which the
  // string would otherwise end. In the last row FF gives one U+FFFD, and E2 82, a three-byte
  // character cut short, gives one for both bytes.
  const WriteCase cases[] = {
      {Json(""), "\"\""},
      {Json("say \"hi\" \\ /"), R"("say \"hi\" \\ /")"},
      {Json("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
      {Json(std::string("\x00\x01\x1f\x7f", 4)), R"("\u0000\u0001\u001f\u007f")"},
      {Json("caf\xC3\xA9"), R"("caf\u00e9")"},
      {Json("\xE2\x82\xAC"), R"("\u20ac")"},
      // Above U+FFFF: a surrogate pair.
      {Json("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
      {Json("\xF4\x8F\xBF\xBF"), R"("\udbff\udfff")"},
      // Malformed bytes come out as U+FFFD, one per maximal invalid part.
      {Json("a\xFFz\xE2\x82"), R"("a\ufffdz\ufffd")"},
  };
  expect_written(std::begin(cases), std::end(cases));
}

TEST(JsonWriterTest, ContainersKeepMemberOrderAndSeparators) {
  // The names are added unsorted, so any reordering by the writer would show in the nested case
  // below.
  JsonObject inner;
  inner.set("z", 1);
  inner.set("a", JsonArray{});
  inner.set("m", JsonObject{});
  const WriteCase cases[] = {
      {Json(JsonArray{}), "[]"},
      {Json(JsonObject{}), "{}"},
      {Json(JsonArray{1, "two", JsonArray{3.0, Json()}}), R"([1, "two", [3.0, null]])"},
      {Json(JsonObject{{"b", 1}, {"a", inner}}), R"({"b": 1, "a": {"z": 1, "a": [], "m": {}}})"},
      {Json(JsonObject{{"\xC3\xA9\n", true}}), R"({"\u00e9\n": true})"},
  };
  expect_written(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace zarvo
