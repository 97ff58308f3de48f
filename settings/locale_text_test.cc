#include "settings/locale_text.h"

#include <gtest/gtest.h>

#include "settings/settings_types.h"

namespace zarvo {
namespace {

TEST(LocaleTextTest, TreatsUtf8AndTheCLocalesAsciiAsUtf8) {
  for (std::string_view codeset : {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII"}) {
    EXPECT_TRUE(codeset_is_utf8(codeset)) << codeset;
  }
  for (std::string_view codeset : {"ISO-8859-1", "CP1252", "EUC-JP"}) {
    EXPECT_FALSE(codeset_is_utf8(codeset)) << codeset;
  }
}

TEST(LocaleTextTest, ConvertsBothWaysAndRefusesWhatDoesNotConvert) {
  EXPECT_EQ(utf8_to_codeset("caf\xC3\xA9", "ISO-8859-1"), "caf\xE9");
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_to_codeset("\xE2\x82\xAC", "ISO-8859-1"), std::nullopt) << "euro sign";
  EXPECT_EQ(codeset_to_utf8("\xA4\xA2", "EUC-JP"), "\xE3\x81\x82");
  EXPECT_EQ(codeset_to_utf8("\xA4", "EUC-JP"), std::nullopt) << "cut multibyte character";
  EXPECT_EQ(utf8_to_codeset("caf\xC3\xA9", "UTF-8"), "caf\xC3\xA9");
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "UTF-8"), std::nullopt);
  EXPECT_EQ(codeset_to_utf8("caf\xE9", "ANSI_X3.4-1968"), std::nullopt);
  EXPECT_EQ(utf8_to_codeset("", "ISO-8859-1"), "");
  EXPECT_THROW(codeset_to_utf8("x", "NO-SUCH-CODESET"), SettingsError);
}

TEST(LocaleTextTest, ConvertsTextLongerThanTheFirstOutputBuffer) {
  const std::string latin(5000, '\xE9');
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xC3\xA9";
  }
  EXPECT_EQ(codeset_to_utf8(latin, "ISO-8859-1"), utf8);
  EXPECT_EQ(utf8_to_codeset(utf8, "ISO-8859-1"), latin);
}

}  // namespace
}  // namespace zarvo
