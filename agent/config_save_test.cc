/*
 * Checks what a save starts from and what a failed save leaves behind, using real files in a
 * temporary folder. The SaveStart tests call settings_to_save_from directly with fixed settings
 * and a fixed time, then look at the settings returned, the copies left in the folder and the log.
 * The last test goes through save_settings with an agent, and checks that both the file and the
 * settings in force survive a failure.
 */
#include "agent/config_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "settings/load_config.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class SaveStart : public ::testing::Test {
 protected:
  // The names in the folder other than the settings file, so an empty list means no copy was made.
  // Sorted because a directory is iterated in no fixed order.
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path())) {
      if (entry.path() != m_path) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir m_dir;
  // Built from m_dir, so it must stay declared after it.
  const fs::path m_path = m_dir.path() / "config.yaml";
  const Settings m_in_force{{"api_url", "http://in-force"}, {"sample_hz", 2}};
  // Fixed so that the copy's name is known: the stamp becomes 20240501-123456.
  const system_clock::time_point m_now = sys_days{2024y / May / 1} + 12h + 34min + 56s;
  LogCapture m_log{"[%l] %v"};
};

TEST_F(SaveStart, AReadableFileIsTakenAsItIsNow) {
  // The file differs from m_in_force in both ways that matter: sample_hz is 50 instead of 2, and
  // api_url is absent. The result has no api_url, so the file replaces the settings in force and
  // is not merged into them.
  write_file(m_path, "sample_hz: 50\nadded: \"by hand\"\n");
  EXPECT_EQ(to_json_text(Json(settings_to_save_from(m_path, m_in_force, m_now))),
            R"({"sample_hz": 50, "added": "by hand"})");
  EXPECT_EQ(copies(), std::vector<std::string>{});
  EXPECT_EQ(m_log.text(), "");
}

TEST_F(SaveStart, NothingToReadStartsFromTheSettingsInForceAndKeepsNoCopy) {
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force) << "no file";
  // Emptied by hand: every key was removed, and stays so.
  write_file(m_path, "");
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), Settings{}) << "an empty file";
  fs::remove(m_path);
  // A folder cannot be read as settings, but it is no regular file either, so no copy is tried
  // although copying is the default.
  fs::create_directory(m_path);
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force) << "a folder";
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

TEST_F(SaveStart, AnUnreadableFileIsCopiedBesideItUnderAFreeName) {
  // Refused by every build's reader: larger than a settings file may be.
  const std::string too_large = "note: \"" + std::string(kMaxSettingsFileBytes, 'x') + "\"\n";
  std::vector<std::string> refused = {too_large};
#if ZARVO_WITH_YAML
  // Added only for builds with YAML, whose reader refuses the open quote. This one fails in
  // parsing, the large one already in reading, so the two take different paths to the copy.
  refused.push_back("api_url: \"unterminated\nsample_hz: 3\n");
#endif
  for (const std::string& bytes : refused) {
    const std::string label = bytes.substr(0, 20);
    // Clears the copies of the round before, so that the first name is free again.
    fs::remove_all(m_dir.path());
    fs::create_directory(m_dir.path());
    write_file(m_path, bytes);
    LogCapture log("[%l] %v");
    EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force) << label;
    // The same `now` gives the same stamp, so the second copy finds its name taken and gets "-2".
    EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force) << label;
    const fs::path first = m_dir.path() / "config.yaml.unreadable-20240501-123456";
    EXPECT_EQ(copies(), (std::vector<std::string>{"config.yaml.unreadable-20240501-123456",
                                                  "config.yaml.unreadable-20240501-123456-2"}))
        << label;
    // Compared inside EXPECT_TRUE so that a mismatch does not print a whole mebibyte.
    EXPECT_TRUE(read_file(first) == bytes) << label;
    EXPECT_TRUE(read_file(m_dir.path() / "config.yaml.unreadable-20240501-123456-2") == bytes)
        << label;
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << label;
    EXPECT_TRUE(lines[0].starts_with("[warning] Settings file could not be read before the save"))
        << lines[0].substr(0, 200);
    EXPECT_TRUE(lines[0].ends_with("kept as " + first.string())) << lines[0].substr(0, 200);
  }
}

TEST_F(SaveStart, AnotherFileThanTheOneWrittenIsReadButNeverCopied) {
  // The --config file a first save starts from: the save does not write beside it.
  std::vector<std::string> refused = {std::string(kMaxSettingsFileBytes + 1, '#')};
#if ZARVO_WITH_YAML
  refused.push_back("api_url: \"unterminated\nsample_hz: 3\n");
#endif
  for (const std::string& bytes : refused) {
    write_file(m_path, bytes);
    EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now, KeepUnreadable::no), m_in_force)
        << bytes.substr(0, 20);
  }
  EXPECT_EQ(copies(), std::vector<std::string>{});
  EXPECT_EQ(m_log.text(), "");
  // KeepUnreadable::no only turns off the copying; a readable file is still what the save starts
  // from.
  write_file(m_path, "sample_hz: 50\n");
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now, KeepUnreadable::no),
            (Settings{{"sample_hz", 50}}));
}

TEST(SaveSettings, ASaveThatIsNotWrittenChangesNothingInForce) {
  TempDir dir;
  const fs::path path = dir.path() / "config.yaml";
  const Settings before{{"sample_hz", 2}, {"alert_1", "cpu_percent above 50"}};
  const std::shared_ptr<Agent> agent =
      Agent::create({.settings = before, .settings_path = path.string()}, AgentServices{});
  const auto change = [](Settings& settings) {
    settings.set("sample_hz", 9);
    settings.set("alert_1", "cpu_percent above -1");
  };

  // Reading falls back to the settings in force, so the edit runs and the failure comes from the
  // write itself.
  fs::create_directory(path);  // a folder where the file must go
  EXPECT_THROW(save_settings(agent, change), SettingsError);
  EXPECT_EQ(*agent->settings(), before);
  // The typed settings are checked as well as the raw ones, since the agent offers both.
  EXPECT_EQ(agent->agent_settings()->sample_hz, 2.0);

  fs::remove(path);
  write_file(path, "sample_hz: 2\n");
  // The value alone fills the limit, so the key and its quoting push the file over it.
  const auto too_large = [](Settings& settings) {
    settings.set("note", std::string(kMaxSettingsFileBytes, 'x'));
  };
  EXPECT_THROW(save_settings(agent, too_large), SettingsSaveRefused);
  // The size is checked before the write, so the old file is untouched.
  EXPECT_EQ(read_file(path), "sample_hz: 2\n");
  EXPECT_EQ(*agent->settings(), before);
}

}  // namespace
}  // namespace zarvo
