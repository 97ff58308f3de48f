#include "desktop/log_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/env_override.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::eventually;
using testing::HomeOverride;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A fresh home folder, and on Windows a fresh local application data folder.
class LogFolderLocation : public ::testing::Test {
 protected:
  fs::path expected_log_folder() const {
#ifdef _WIN32
    return m_local_app_data / "ZarvoDesktop" / "logs";
#else
    return m_dir.path() / "home/.local/share/zarvo-desktop/logs";
#endif
  }

  TempDir m_dir;
  HomeOverride m_home{m_dir.path() / "home"};
#ifdef _WIN32
  const fs::path m_local_app_data = m_dir.path() / "local";
  EnvOverride m_local_override{"LOCALAPPDATA", m_local_app_data.string()};
#endif
};

TEST_F(LogFolderLocation, IsThePlatformsAndCreatesNothing) {
  EXPECT_EQ(get_log_folder(), expected_log_folder());
  EXPECT_FALSE(fs::exists(get_log_folder()));
}

#ifdef _WIN32
TEST_F(LogFolderLocation, FollowsLocalAppDataThenTheHomeFolder) {
  // Set through the wide environment, which holds what the narrow one's code
  // page cannot spell.
  const std::wstring local = (m_dir.path() / L"Z\u00e4rvo local").native();
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", local.c_str()), 0);
  EXPECT_EQ(get_log_folder(), fs::path(local) / "ZarvoDesktop" / "logs");

  // An empty value removes the variable on Windows.
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
  EXPECT_EQ(get_log_folder(), m_dir.path() / "home" / "ZarvoDesktop" / "logs");
}
#endif

#if !defined(_WIN32) && !defined(__APPLE__)
// Showing the folder on XDG desktops, through a stand-in xdg-open.

// The search path holds only an empty folder of programs, to which a test can
// add a stand-in "xdg-open".
class LogFolderTest : public ::testing::Test {
 protected:
  LogFolderTest() { fs::create_directories(m_bin); }

  // A stand-in that reports its argument count, its first argument and
  // whether that names a folder, then ends.
  void install_reporting_opener() {
    const fs::path opener = m_bin / "xdg-open";
    write_file(opener,
               "#!/bin/sh\n"
               "{ echo \"$#\"; echo \"$1\"; if [ -d \"$1\" ]; then echo folder; fi; } > '" +
                   m_report.string() + ".part'\n" + "/bin/mv '" + m_report.string() + ".part' '" +
                   m_report.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
  }

  TempDir m_dir;
  const fs::path m_bin = m_dir.path() / "bin";
  const fs::path m_report = m_dir.path() / "opener-report";
  const fs::path m_logs = m_dir.path() / "home/.local/share/zarvo-desktop/logs";
  EnvOverride m_path{"PATH", m_bin.string()};
  LogCapture m_log{"[%l] %v"};
};

TEST_F(LogFolderTest, CreatesTheFolderThenHandsItToTheOpener) {
  install_reporting_opener();
  open_log_folder(m_logs);
  ASSERT_TRUE(eventually([&] { return fs::exists(m_report); }));
  EXPECT_EQ(read_file(m_report), "1\n" + m_logs.string() + "\nfolder\n");
  EXPECT_EQ(m_log.text(), "");
}

TEST_F(LogFolderTest, MissingOpenerIsLoggedAndTheCallReturns) {
  EXPECT_NO_THROW(open_log_folder(m_logs));
  EXPECT_TRUE(fs::is_directory(m_logs));
  EXPECT_EQ(m_log.lines(),
            std::vector<std::string>{
                "[error] Could not open log folder: cannot start xdg-open: No such file or "
                "directory"});
}

TEST_F(LogFolderTest, FolderThatCannotBeCreatedGoesToTheCaller) {
  install_reporting_opener();
  write_file(m_dir.path() / "home", "a file where the home folder belongs");
  EXPECT_THROW(open_log_folder(m_logs), fs::filesystem_error);
  EXPECT_EQ(m_log.text(), "");
}
#endif

}  // namespace
}  // namespace zarvo
