/*
 * Checks where the settings folder is placed, which mode it gets and how a failure is reported.
 * Each test points the home folder at a temporary directory first, so the user's own settings stay
 * untouched.
 */
#include "settings/settings_paths.h"

#include <gtest/gtest.h>

#include "settings/settings_types.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::file_mode;

TEST(SettingsPathsTest, CreatesTheSettingsFolderOwnerOnlyWithMissingParents) {
  testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "no" / "such" / "home";
  testing::HomeOverride home_override(home);
  // This call creates the folders that the checks below look at, so it has to come first.
  EXPECT_EQ(get_settings_path(), home / ".zarvo" / "config.yaml");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".zarvo"));
  if (testing::kFileModes) {
    EXPECT_EQ(file_mode(home / ".zarvo"), 0700u);
    EXPECT_EQ(file_mode(home), 0700u);
  }
  // Only the folder is made; asking for the path does not create the file.
  EXPECT_FALSE(std::filesystem::exists(home / ".zarvo" / "config.yaml"));
}

TEST(SettingsPathsTest, ExistingFolderKeepsItsMode) {
  testing::TempDir dir;
  testing::HomeOverride home_override(dir.path());
  if (!testing::kFileModes) {
    GTEST_SKIP() << "no file modes here";
  }
  std::filesystem::create_directory(dir.path() / ".zarvo");
  // Set explicitly, since the mode from create_directory depends on the umask.
  std::filesystem::permissions(dir.path() / ".zarvo", std::filesystem::perms(0755));
  EXPECT_EQ(get_settings_dir(), dir.path() / ".zarvo");
  EXPECT_EQ(file_mode(dir.path() / ".zarvo"), 0755u);
}

TEST(SettingsPathsTest, AFileInThePlaceOfTheFolderIsAnError) {
  testing::TempDir dir;
  testing::HomeOverride home_override(dir.path());
  testing::write_file(dir.path() / ".zarvo", "");
  try {
    get_settings_dir();
    // Reached only when nothing was thrown; without it the test would pass silently.
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot create folder " + (dir.path() / ".zarvo").string() + ": Not a directory");
  }
}

}  // namespace
}  // namespace zarvo
