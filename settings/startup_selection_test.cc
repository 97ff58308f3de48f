/*
 * Runs the selection on real files inside a temporary home folder and compares the returned
 * settings and paths with the bytes left in the persistent file. The option is absent, empty,
 * dangling, a readable file or something unreadable, and the persistent file is there or not, so
 * that each branch is taken.
 */
#include "settings/startup_selection.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::shown;
using testing::write_file;
using testing::written_lines;

class StartupSelectionTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
  // Must stay declared after m_dir, whose path it uses. Being destroyed first, it also restores
  // the home variable before m_dir goes.
  testing::HomeOverride m_home{m_dir.path() / "home"};
  std::filesystem::path m_persistent = m_dir.path() / "home" / ".zarvo" / "config.yaml";
  std::filesystem::path m_option_file = m_dir.path() / "option.yaml";
};

TEST_F(StartupSelectionTest, FirstStartWritesTheDefaults) {
  for (const std::optional<std::string>& option :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>((m_dir.path() / "nothing.yaml").string())}) {
    // The previous round left a persistent file behind; without this removal the next option would
    // lead to reading that file instead of writing the defaults.
    std::filesystem::remove_all(m_dir.path() / "home");
    const StartupSettings startup = select_startup_settings(option);
    const std::string label = option.value_or("(no option)");
    EXPECT_EQ(startup.path, m_persistent) << label;
    EXPECT_EQ(startup.source, m_persistent) << label;
    EXPECT_EQ(shown(startup.settings),
              "{\"service\": \"voltmere\", \"backend\": \"psutil\", \"infer_interval\": 300, "
              "\"sample_hz\": 1, \"api_url\": \"https://api.zarvo.example\"}")
        << label;
    EXPECT_EQ(read_file(m_persistent),
              written_lines("service: \"voltmere\"\nbackend: \"psutil\"\ninfer_interval: 300\n"
                            "sample_hz: 1\napi_url: \"https://api.zarvo.example\"\n"))
        << label;
    if (testing::kFileModes) {
      EXPECT_EQ(file_mode(m_persistent), 0600u) << label;
      EXPECT_EQ(file_mode(m_persistent.parent_path()), 0700u) << label;
    }
  }
}

TEST_F(StartupSelectionTest, ExistingPersistentFileIsReadAndLeftAsItIs) {
  std::filesystem::create_directories(m_persistent.parent_path());
  // The comment, the single quotes and the blank line are forms the writer does not produce, so
  // any rewrite would show in the byte comparison.
  const std::string text = "# mine\napi_key: 'k-123'\n\nservice: voltmere\n";
  write_file(m_persistent, text);
  const StartupSettings startup = select_startup_settings(std::nullopt);
  EXPECT_EQ(startup.path, m_persistent);
  EXPECT_EQ(shown(startup.settings), "{\"api_key\": \"k-123\", \"service\": \"voltmere\"}");
  EXPECT_EQ(read_file(m_persistent), text);

  // An empty file still exists, so it gives empty settings and the defaults are not written over
  // it.
  write_file(m_persistent, "");
  EXPECT_TRUE(select_startup_settings(std::nullopt).settings.empty());
  EXPECT_EQ(read_file(m_persistent), "");
}

TEST_F(StartupSelectionTest, ConfigOptionSeedsAMissingPersistentFileInTheWritersForm) {
  // The repeated key takes its last value but keeps its first place, so "service" still comes
  // before "sample_hz" in the result.
  write_file(m_option_file, "# from elsewhere\nservice: 'other'\nsample_hz: 5\nservice: last\n");
  const StartupSettings startup = select_startup_settings(m_option_file.string());
  EXPECT_EQ(startup.path, m_persistent);
  EXPECT_EQ(shown(startup.settings), "{\"service\": \"last\", \"sample_hz\": 5}");
  // The comment and the single quotes are gone because the file is formed from the loaded
  // settings, not copied.
  EXPECT_EQ(read_file(m_persistent), written_lines("service: \"last\"\nsample_hz: 5\n"));
  // Seeded, the persistent file holds the settings in force: saves start from it.
  EXPECT_EQ(startup.source, m_persistent);
}

TEST_F(StartupSelectionTest, ConfigOptionLeavesAnExistingPersistentFileAlone) {
  std::filesystem::create_directories(m_persistent.parent_path());
  write_file(m_persistent, "service: mine\n");
  write_file(m_option_file, "service: theirs\n");
  const StartupSettings startup = select_startup_settings(m_option_file.string());
  EXPECT_EQ(startup.path, m_persistent);
  EXPECT_EQ(shown(startup.settings), "{\"service\": \"theirs\"}");
  EXPECT_EQ(read_file(m_persistent), "service: mine\n");
  EXPECT_EQ(startup.source, std::filesystem::absolute(m_option_file));
}

TEST_F(StartupSelectionTest, UnreadableSettingsEndTheSelectionWithoutWritingAFile) {
  // A folder passes the existence check, so the option's branch is taken and it is the load that
  // throws.
  std::filesystem::create_directory(m_option_file);
  EXPECT_THROW(select_startup_settings(m_option_file.string()), SettingsError);
  // The folder is there despite the exception because get_config_path runs before the load.
  EXPECT_TRUE(std::filesystem::is_directory(m_persistent.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(m_persistent));
#if ZARVO_WITH_YAML
  const std::filesystem::path list = m_dir.path() / "list.yaml";
  // A sequence with items at the root parses as YAML but is refused for not being a mapping.
  write_file(list, "- a\n- b\n");
  EXPECT_THROW(select_startup_settings(list.string()), SettingsError);
  EXPECT_FALSE(std::filesystem::exists(m_persistent));
#endif
}

}  // namespace
}  // namespace zarvo
