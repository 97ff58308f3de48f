/*
 * Pins down how the line reader types values and splits text. Results are compared as JSON text,
 * which shows both the type of a value and the order of keys: true and "true" differ, as do 1500
 * and 1500.0.
 */
#include "settings/line_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;

TEST(LineReaderTest, ReadsEachValueAsBooleanNumberOrText) {
  struct LineCase {
    std::string_view line;
    std::string_view expected;  // JSON text of the settings
  };
  // Quotes go in a fixed order, double before single. For '"inner"' the double pass finds single
  // quotes at the ends and removes nothing, then the single pass leaves "inner" with its double
  // quotes. For "'single'" both passes find their quotes, so both kinds go. Spaces inside quotes
  // survive in text, while " 12 " still reads as a number.
  const LineCase cases[] = {
      {"api_key: \"yes\"", "{\"api_key\": true}"},
      {"flag: No", "{\"flag\": false}"},
      {"flag: TRUE", "{\"flag\": true}"},
      {"infer_interval: \"300\"", "{\"infer_interval\": 300}"},
      {"n: 1_000", "{\"n\": 1000}"},
      {"n: -007", "{\"n\": -7}"},
      {"n: 99999999999999999999", "{\"n\": 99999999999999999999}"},
      {"x: 1.5e3", "{\"x\": 1500.0}"},
      {"x: 1e-05", "{\"x\": 1e-05}"},
      {"x: -Infinity", "{\"x\": -Infinity}"},
      {"x: nan", "{\"x\": NaN}"},
      {"x: 0x10", "{\"x\": \"0x10\"}"},
      {"sample_hz: 2 # fast", "{\"sample_hz\": \"2 # fast\"}"},
      {"api_key:", "{\"api_key\": \"\"}"},
      {"api_url: https://host:8080/v1", "{\"api_url\": \"https://host:8080/v1\"}"},
      {"q: '\"inner\"'", "{\"q\": \"\\\"inner\\\"\"}"},
      {"q: \"'single'\"", "{\"q\": \"single\"}"},
      {"q: \"\"\"many\"\"", "{\"q\": \"many\"}"},
      {"q: \" 12 \"", "{\"q\": 12}"},
      {"q: \" a b \"", "{\"q\": \" a b \"}"},
      {"\"quoted key\": v", "{\"quoted key\": \"v\"}"},
      {"\"1\": \"one\"", "{\"1\": \"one\"}"},  // as the settings writer quotes it
      {"'yes': 1", "{\"yes\": 1}"},
      {"\xE3\x80\x80 key \xE3\x80\x80:\xC2\xA0value\xE2\x80\x83", "{\"key\": \"value\"}"},
      {"   indented: 1", "{\"indented\": 1}"},
      {"# comment: 1", "{}"},
      {"  # comment: 1", "{}"},
      {"no colon here", "{}"},
      {"", "{}"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(shown(read_settings_lines(c.line)), c.expected) << c.line;
  }
}

TEST(LineReaderTest, SplitsLinesAtEveryLineEndAndKeepsFirstPlaceOfRepeatedKeys) {
  // Mixes CR LF, CR, LF and a blank line. The second b overwrites 2 with 4 but stays ahead of c,
  // and the space after "x" is trimmed before the quotes are removed.
  const Settings settings = read_settings_lines("a: 1\r\nb: 2\rc: 3\nb: 4\n\nd: \"x\" \r\n");
  EXPECT_EQ(shown(settings), "{\"a\": 1, \"b\": 4, \"c\": 3, \"d\": \"x\"}");
}

}  // namespace
}  // namespace zarvo
