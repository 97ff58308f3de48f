/*
 * Checks how codeset names are recognised and how text converts between UTF-8 and a named codeset,
 * in both directions. Text that does not convert gives nullopt, while an unknown codeset name
 * throws SettingsError.
 */
#include "settings/locale_text.h"

#include <gtest/gtest.h>

#include "settings/settings_types.h"

namespace zarvo {
namespace {

TEST(LocaleTextTest, TreatsUtf8AndTheCLocalesAsciiAsUtf8) {
  for (std::string_view codeset : {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII", "CP65001"}) {
    EXPECT_TRUE(codeset_is_utf8(codeset)) << codeset;
  }
  for (std::string_view codeset : {"ISO-8859-1", "CP1252", "EUC-JP"}) {
    EXPECT_FALSE(codeset_is_utf8(codeset)) << codeset;
  }
}

// Code page names, which both iconv and Windows know.
TEST(LocaleTextTest, ConvertsBothWaysAndRefusesWhatDoesNotConvert) {
  EXPECT_EQ(utf8_to_codeset("caf\xC3\xA9", "CP1252"), "caf\xE9");
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "CP1252"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_to_codeset("\xCE\xA9", "CP1252"), std::nullopt) << "Greek capital omega";
  // In CP932 the byte 0x82 leads a two-byte character: with 0xA0 it is U+3042, and alone it is cut
  // short.
  EXPECT_EQ(codeset_to_utf8("\x82\xA0", "CP932"), "\xE3\x81\x82");
  EXPECT_EQ(codeset_to_utf8("\x82", "CP932"), std::nullopt) << "cut multibyte character";
  EXPECT_EQ(utf8_to_codeset("caf\xC3\xA9", "UTF-8"), "caf\xC3\xA9");
  // 0xE9 opens a three-byte UTF-8 sequence, so UTF-8 input is validated even when no bytes need to
  // change.
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "UTF-8"), std::nullopt);
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "ANSI_X3.4-1968"), std::nullopt);
  EXPECT_EQ(utf8_to_codeset("", "CP1252"), "");
  EXPECT_THROW(codeset_to_utf8("x", "NO-SUCH-CODESET"), SettingsError);
}

TEST(LocaleTextTest, ConvertsTextLongerThanTheFirstOutputBuffer) {
  // Each 0xE9 becomes two bytes, so 5000 bytes grow to 10000 one way and shrink back the other.
  const std::string latin(5000, '\xE9');
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xC3\xA9";
  }
  EXPECT_EQ(codeset_to_utf8(latin, "CP1252"), utf8);
  EXPECT_EQ(utf8_to_codeset(utf8, "CP1252"), latin);
}

}  // namespace
}  // namespace zarvo
