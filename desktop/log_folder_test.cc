#include "desktop/log_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "common/testing/env_override.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::eventually;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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

}  // namespace
}  // namespace zarvo
