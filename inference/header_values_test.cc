#include "inference/header_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarvo {
namespace {

TEST(Latin1HeaderValue, CarriesLatin1AndRefusesWhatHttpCannotHold) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"abc-123 \t~", "abc-123 \t~"},
      {"cl\xC3\xA9", "cl\xE9"},           // é -> 0xE9
      {"\xC2\x80\xC3\xBF", "\x80\xFF"},   // both ends of the upper half
      {"key\nX-Other: 1", std::nullopt},  // would start a header of its own
      {"key\r", std::nullopt},
      {std::string("k\0y", 3), std::nullopt},
      {"\xC4\x80", std::nullopt},          // U+0100, just above Latin-1
      {"\xE2\x82\xAC", std::nullopt},      // the euro sign
      {"\xF0\x9F\x94\x91", std::nullopt},  // outside the basic plane
      {"\xE9", std::nullopt},              // a bare Latin-1 byte is not UTF-8
      {"\xC3", std::nullopt},              // cut in the middle of a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(latin1_header_value(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace zarvo
