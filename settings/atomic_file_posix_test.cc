/*
 * Exercises replace_file_atomically on real files, checking modes, content and leftover entries in
 * the temporary folder that the fixture makes for each test. The failure test also changes state
 * of the whole process, the file size limit and a signal handler, and has to put both back before
 * it ends.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "settings/atomic_file.h"
#include "settings/settings_types.h"
#include "settings/test_support.h"

// File modes, resource limits and symbolic links: what POSIX systems add.
namespace zarvo {
namespace {

using testing::file_mode;
using testing::entry_count;
using testing::read_file;
using testing::write_file;

class AtomicFilePosixTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
  std::filesystem::path m_file = m_dir.path() / "config.yaml";
};

TEST_F(AtomicFilePosixTest, NewFileGetsOwnerOnlyModeAndExistingFileKeepsItsMode) {
  const std::filesystem::path nested = m_dir.path() / "a" / "b" / "config.yaml";
  replace_file_atomically(nested, "one\n");
  EXPECT_EQ(file_mode(nested), 0600u);
  EXPECT_EQ(file_mode(m_dir.path() / "a"), 0700u);
  EXPECT_EQ(file_mode(m_dir.path() / "a" / "b"), 0700u);

  // 0640 differs from the 0600 of a new file, so a replacement that reset the mode would show.
  write_file(m_file, "former\n");
  ::chmod(m_file.c_str(), 0640);
  replace_file_atomically(m_file, "two\n");
  EXPECT_EQ(file_mode(m_file), 0640u);
}

TEST_F(AtomicFilePosixTest, FailedWriteLeavesTheFormerFileWholeAndNoTemporaryFile) {
  write_file(m_file, "former: 1\n");
  // A file size limit makes the write itself fail, for root as for anyone.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The 10 bytes of the former file fit under 16, the 100 new ones do not. Only the soft limit
  // drops, so it can be raised again without privileges.
  small.rlim_cur = 16;
  // SIGXFSZ ends the process by default; ignored, it lets the write return an error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  try {
    replace_file_atomically(m_file, std::string(100, 'x'));
  } catch (const SettingsError& error) {
    failed = std::string(error.what()).starts_with("cannot write " + m_file.string() + ": ");
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(failed);
  EXPECT_EQ(read_file(m_file), "former: 1\n");
  EXPECT_EQ(entry_count(m_dir.path()), 1u) << "a temporary file was left behind";
}

TEST_F(AtomicFilePosixTest, ReplacesTheFileThatASymbolicLinkNames) {
  const std::filesystem::path target = m_dir.path() / "real.yaml";
  write_file(target, "old\n");
  // The link text is relative, so it resolves in m_dir and not in the working directory.
  std::filesystem::create_symlink("real.yaml", m_file);
  replace_file_atomically(m_file, "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(m_file));
  EXPECT_EQ(read_file(target), "new\n");
}

}  // namespace
}  // namespace zarvo
