/*
 * Drives the real process-wide logger against a log file in a temporary home folder. The fixture
 * saves the logger's outputs and threshold and restores them in its destructor, which lets each
 * test clear the outputs and attach its own. The tests cover the line layout, escaping, appending
 * over two starts and a folder that cannot be created, and on Windows also a folder name outside
 * the ANSI code page.
 */
#include "app/logging_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/testing/env_override.h"
#include "desktop/log_folder.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::HomeOverride;
using testing::read_file;
using testing::TempDir;

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// A fresh home folder, and on Windows a fresh local application data folder,
// with the logger's outputs and threshold put back after.
class Logging : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the test's file output is released while
  // m_dir still exists.
  ~Logging() override {
    logger().sinks() = m_saved_sinks;
    logger().set_level(m_saved_level);
  }

  fs::path expected_log_dir() const {
#ifdef _WIN32
    return m_local_app_data / "ZarvoDesktop" / "logs";
#else
    return m_dir.path() / "home/.local/share/zarvo-desktop/logs";
#endif
  }

  // Must stay the first member: the initialisers below build their paths from it, and it is
  // destroyed after them.
  TempDir m_dir;
  HomeOverride m_home{m_dir.path() / "home"};
#ifdef _WIN32
  const fs::path m_local_app_data = m_dir.path() / "local";
  EnvOverride m_local_override{"LOCALAPPDATA", m_local_app_data.string()};
#endif
  const std::vector<spdlog::sink_ptr> m_saved_sinks = logger().sinks();
  const spdlog::level::level_enum m_saved_level = logger().level();
};

#ifdef _WIN32
TEST_F(Logging, LogFileOpensInAFolderOutsideTheAnsiCodePage) {
  const std::wstring local = (m_dir.path() / L"\u03a9 \u00e4").native();  // Greek, Latin
  // Set through the wide call, since a narrow one would have to squeeze the name into the ANSI
  // code page.
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", local.c_str()), 0);
  logger().sinks().clear();
  setup_file_logging();
  logger().info("written");
  logger().flush();
  EXPECT_TRUE(fs::exists(fs::path(local) / "ZarvoDesktop" / "logs" / "zarvo-desktop.log"));
}
#endif

TEST_F(Logging, FileLinesHaveTheFixedFormatShowOutsideTextEscapedAndAreAppended) {
  logger().sinks().clear();
  setup_console_logging(false);
  const std::string path = setup_file_logging();
  EXPECT_EQ(path, (expected_log_dir() / "zarvo-desktop.log").string());

  logger().info("ZARVO Desktop v{} starting", "1.2.0");
  // The argument holds a line feed followed by a complete fake line header and a terminal escape
  // sequence; all of it must come out as a single line.
  logger().error("Local collect: {}", "boom\n2024-01-01 00:00:00,000 [INFO] forged\x1b[2J");
  logger().debug("not at INFO");
  logger().warn("careful");

  // A second start appends to the same file.
  logger().sinks().clear();
  // Verbose this time, so a debug message now passes the threshold. Had the outputs not been
  // cleared first, each later line would reach the file twice.
  setup_console_logging(true);
  setup_file_logging();
  logger().debug("now shown");

  // Each line ends with the platform's line end, and no other carriage return
  // or line feed is in the file.
  const std::string text = read_file(path);
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|ERROR|WARNING|DEBUG)\] .*)");
  std::vector<std::string> all;
  size_t start = 0;
  for (size_t end; (end = text.find(kLineEnd, start)) != std::string::npos;
       start = end + kLineEnd.size()) {
    const std::string l = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
    // Drops the varying time stamp: 10 characters of date, a space, 12 of time and a space make
    // 24.
    all.push_back(l.substr(24));
  }
  // Here start is just past the last line end, so any text left over is a line that was never
  // ended.
  EXPECT_EQ(text.substr(start), "") << "an unended last line";
  EXPECT_EQ(all, (std::vector<std::string>{"[INFO] ZARVO Desktop v1.2.0 starting",
                                           "[ERROR] Local collect: boom\\n2024-01-01 "
                                           "00:00:00,000 [INFO] forged\\x1b[2J",
                                           "[WARNING] careful",
                                           "[DEBUG] now shown"}));
}

TEST_F(Logging, UnwritableLogFolderIsAStartFailure) {
  // A file where the folder's parent should be: even an administrator cannot
  // create the folder.
  const fs::path parent = get_log_folder().parent_path();
  // Creates only the level above, which leaves the parent's own name free for the plain file that
  // blocks the folder.
  fs::create_directories(parent.parent_path());
  testing::write_file(parent, "x");
  logger().sinks().clear();
  try {
    setup_file_logging();
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& failure) {
    // Only this part is compared, as the rest holds a temporary path and the system's own error
    // text.
    EXPECT_NE(std::string(failure.what()).find("cannot create the log folder"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace zarvo
