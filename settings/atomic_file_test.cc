/*
 * Checks what replace_file_atomically and remove_stale_temp_files leave on disk, on any platform.
 * The replacement tests compare content and count folder entries, since a forgotten temporary file
 * would show up as an extra entry. The clean-up test fills a folder with files of chosen names and
 * ages, runs one pass and then looks at which names survive.
 */
#include "settings/atomic_file.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/settings_types.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::entry_count;
using testing::read_file;
using testing::write_file;

class AtomicFileTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
  // Has to follow m_dir, because members are initialized in order of declaration and this one uses
  // its path.
  std::filesystem::path m_file = m_dir.path() / "config.yaml";
};

TEST_F(AtomicFileTest, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
  const std::filesystem::path nested = m_dir.path() / "a" / "b" / "config.yaml";
  replace_file_atomically(nested, "one\n");
  EXPECT_EQ(read_file(nested), "one\n");

  // The former content is longer than the new one, so overwriting in place without truncation
  // would leave a tail behind.
  write_file(m_file, "a much longer former content\n");
  replace_file_atomically(m_file, "two\n");
  EXPECT_EQ(read_file(m_file), "two\n");
  // The two entries are the folder "a" and config.yaml; what lies deeper is not counted.
  EXPECT_EQ(entry_count(m_dir.path()), 2u) << "a temporary file was left behind";
}

TEST_F(AtomicFileTest, RefusesAFolderAtThePath) {
  std::filesystem::create_directory(m_file);
  try {
    replace_file_atomically(m_file, "x\n");
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write " + m_file.string() + ": Is a directory");
  }
  EXPECT_TRUE(std::filesystem::is_directory(m_file));
  EXPECT_EQ(entry_count(m_dir.path()), 1u);
}

TEST_F(AtomicFileTest, RemovesOnlyStaleTemporaryFilesOfItsOwnName) {
  namespace fs = std::filesystem;
  const fs::path target = m_dir.path() / "config.yaml";
  const auto age = [](const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
  };
  // A name qualifies with the target's prefix and six letters or digits: "abcdefg" has seven and
  // "abc-de" holds a dash. The 61 and 0 second rows bracket the age limit.
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {".config.yaml.a1B2c3", std::chrono::minutes(5), true},
      {".config.yaml.ZZZZZZ", std::chrono::seconds(61), true},
      {".config.yaml.x9y8z7", std::chrono::seconds(0), false},  // a save in progress
      {".config.yaml.abcdefg", std::chrono::minutes(5), false},
      {".config.yaml.abc-de", std::chrono::minutes(5), false},
      {".other.yaml.a1B2c3", std::chrono::minutes(5), false},
      {"config.yaml", std::chrono::minutes(5), false},
  };
  for (const auto& c : cases) {
    write_file(m_dir.path() / c.name, "x");
    // Dating comes after writing, which would set the time to now again.
    age(m_dir.path() / c.name, c.age);
  }
  // "folder" has six letters, so this name fits the pattern and the entry must survive because it
  // is a folder.
  fs::create_directory(m_dir.path() / ".config.yaml.folder");
  std::error_code not_on_every_system;  // Windows cannot date a folder this way
  fs::last_write_time(m_dir.path() / ".config.yaml.folder",
                      fs::file_time_type::clock::now() - std::chrono::minutes(5),
                      not_on_every_system);

  EXPECT_EQ(remove_stale_temp_files(target), 2);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(m_dir.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(m_dir.path() / ".config.yaml.folder"));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_stale_temp_files(m_dir.path() / "missing" / "config.yaml"), 0);
}

}  // namespace
}  // namespace zarvo
