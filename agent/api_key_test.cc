/*
 * Checks key handling through tables of inputs and expected results, chosen around the limits: the
 * exact placeholder, the step from 31 to 32 code points, and characters that take two bytes. Each
 * loop prints the key concerned when a case fails.
 */
#include "agent/api_key.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// The near misses, another case and one trailing space, count as usable because the comparison is
// exact.
TEST(ApiKey, UsableUnlessEmptyOrExactlyThePlaceholder) {
  const struct {
    std::string key;
    bool usable;
  } cases[] = {
      {"", false},
      {"YOUR_API_KEY_HERE", false},
      {"your_api_key_here", true},
      {"YOUR_API_KEY_HERE ", true},
      {"   ", true},
      {"k", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_usable_api_key(c.key), c.usable) << "'" << c.key << "'";
  }
}

TEST(ApiKey, TextOfHandEditedValues) {
  // The values are named variables because the function takes a pointer.
  const Json number = 12345;
  const Json real = 1.5;
  const Json flag = true;
  const Json null;
  EXPECT_EQ(api_key_text(nullptr), "");
  EXPECT_EQ(api_key_text(&null), "");
  EXPECT_EQ(api_key_text(&number), "12345");
  EXPECT_EQ(api_key_text(&real), "1.5");
  EXPECT_EQ(api_key_text(&flag), "true");
  // The surrounding spaces must survive, since nothing is trimmed.
  const Json text = "  k ";
  EXPECT_EQ(api_key_text(&text), "  k ");
}

TEST(ApiKey, DashboardMaskShowsPartsOfLongKeysOnly) {
  const std::string key31(31, 'a');
  // 10 + 18 + 4 makes exactly 32, the first length to show its ends; key31 is the last one masked
  // whole.
  const std::string key32 = "0123456789" + std::string(18, 'x') + "WXYZ";
  // 32 code points, of which several take two bytes: cut by characters.
  const std::string wide = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" +
                           std::string(18, 'x') + "\u00fc\u00fc\u00fc\u00fc";
  const struct {
    std::string key;
    std::string masked;
  } cases[] = {
      {"", ""},
      {"YOUR_API_KEY_HERE", ""},
      {"k", "********"},
      {"abcdefghijklmno", "********"},  // 15 characters: still masked whole
      {key31, "********"},
      {key32, "0123456789****WXYZ"},
      {wide, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9****\u00fc\u00fc\u00fc\u00fc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_api_key(c.key), c.masked) << "'" << c.key << "'";
  }
}

TEST(ApiKey, LogMaskShowsTenCharactersOfLongKeysOnly) {
  const std::string e_acute = "\u00e9";
  std::string long_accented;
  // Thirty-two rounds of a two-byte character give 64 bytes but 32 code points.
  for (int i = 0; i < 32; ++i) {
    long_accented += e_acute;
  }
  std::string ten_accented;
  for (int i = 0; i < 10; ++i) {
    ten_accented += e_acute;
  }
  // Taking two bytes off the accented key leaves 62 bytes and 31 code points, so a limit counted
  // in bytes would wrongly show part of it.
  const struct {
    std::string key;
    std::string logged;
  } cases[] = {
      {"0123456789", "*******"},
      {"0123456789A", "*******"},
      {std::string(31, 'k'), "*******"},
      {std::string(32, 'k'), "kkkkkkkkkk****"},
      {long_accented.substr(0, long_accented.size() - 2), "*******"},  // 31 code points
      {long_accented, ten_accented + "****"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_api_key_for_log(c.key), c.logged) << c.key;
  }
}

}  // namespace
}  // namespace zarvo
