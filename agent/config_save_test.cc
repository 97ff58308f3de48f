#include "agent/config_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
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
  const fs::path m_path = m_dir.path() / "config.yaml";
  const Settings m_in_force{{"api_url", "http://in-force"}, {"sample_hz", 2}};
  const system_clock::time_point m_now = sys_days{2024y / May / 1} + 12h + 34min + 56s;
  LogCapture m_log{"[%l] %v"};
};

TEST_F(SaveStart, AReadableFileIsTakenAsItIsNow) {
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
  fs::create_directory(m_path);
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force) << "a folder";
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

TEST_F(SaveStart, AnUnreadableFileIsCopiedBesideItUnderAFreeName) {
  const std::string broken = "api_url: \"unterminated\nsample_hz: 3\n";
  write_file(m_path, broken);
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force);
  EXPECT_EQ(settings_to_save_from(m_path, m_in_force, m_now), m_in_force);
  EXPECT_EQ(copies(), (std::vector<std::string>{"config.yaml.unreadable-20240501-123456",
                                                "config.yaml.unreadable-20240501-123456-2"}));
  EXPECT_EQ(read_file(m_dir.path() / "config.yaml.unreadable-20240501-123456"), broken);
  EXPECT_EQ(read_file(m_dir.path() / "config.yaml.unreadable-20240501-123456-2"), broken);
  const std::vector<std::string> lines = m_log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[warning] Settings file could not be read before the save"))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("kept as " +
                                 (m_dir.path() / "config.yaml.unreadable-20240501-123456").string()))
      << lines[0];
}

}  // namespace
}  // namespace zarvo
