#include "app/logging_setup.h"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/log_dir.h"
#include "common/log.h"

namespace zarvo {
namespace {

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = std::filesystem::temp_directory_path() /
             ("zarvo-log-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_home);
    std::filesystem::create_directories(m_home);
    const char* home = std::getenv("HOME");
    m_saved_home = home != nullptr ? home : "";
    setenv("HOME", m_home.c_str(), 1);
    m_saved_sinks = logger().sinks();
    m_saved_level = logger().level();
  }
  void TearDown() override {
    logger().sinks() = m_saved_sinks;
    logger().set_level(m_saved_level);
    setenv("HOME", m_saved_home.c_str(), 1);
    std::filesystem::remove_all(m_home);
  }

  std::filesystem::path m_home;
  std::string m_saved_home;
  std::vector<spdlog::sink_ptr> m_saved_sinks;
  spdlog::level::level_enum m_saved_level{};
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Logging, LogFolderFollowsTheHomeDirectory) {
  EXPECT_EQ(get_log_dir(), m_home / ".local/share/zarvo-desktop/logs");
  EXPECT_FALSE(std::filesystem::exists(get_log_dir()));  // it creates nothing
}

TEST_F(Logging, FileLinesHaveTheFixedFormatShowOutsideTextEscapedAndAreAppended) {
  logger().sinks().clear();
  setup_console_logging(false);
  const std::string path = setup_file_logging();
  EXPECT_EQ(path, (m_home / ".local/share/zarvo-desktop/logs/zarvo-desktop.log").string());

  logger().info("ZARVO Desktop v{} starting", "1.2.0");
  logger().error("Local collect: {}", "boom\n2024-01-01 00:00:00,000 [INFO] forged\x1b[2J");
  logger().debug("not at INFO");
  logger().warn("careful");

  // A second start appends to the same file.
  logger().sinks().clear();
  setup_console_logging(true);
  setup_file_logging();
  logger().debug("now shown");

  const std::string text = read_file(path);
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|ERROR|WARNING|DEBUG)\] .*)");
  std::istringstream lines(text);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    all.push_back(l.substr(24));
  }
  EXPECT_EQ(all, (std::vector<std::string>{"[INFO] ZARVO Desktop v1.2.0 starting",
                                           "[ERROR] Local collect: boom\\n2024-01-01 "
                                           "00:00:00,000 [INFO] forged\\x1b[2J",
                                           "[WARNING] careful",
                                           "[DEBUG] now shown"}));
}

TEST_F(Logging, UnwritableLogFolderIsAStartFailure) {
  // A file where the folder should be: even root cannot create it.
  std::filesystem::create_directories(m_home / ".local/share");
  std::ofstream(m_home / ".local/share/zarvo-desktop") << "x";
  logger().sinks().clear();
  try {
    setup_file_logging();
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot create the log folder"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace zarvo
