#include "desktop/login_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/testing/env_override.h"
#include "common/testing/log_capture.h"
#include "desktop/login_item_texts.h"
#include "settings/test_support.h"

#if !defined(__APPLE__)
#include "desktop/exe_path.h"
#endif

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The folder must exist, or directory_iterator throws. Directory order is unspecified, so the
// names are sorted to compare with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The two file-based login items, which behave alike apart from where the
// file lies and what it holds.
struct Desktop {
  const char* name;
  std::unique_ptr<LoginItem> (*make)(const fs::path& exe_path);
  const char* folder_in_home;
  const char* file_name;
  std::string (*text)(std::string_view exe_path);
};

// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const Desktop& desktop) { return out << desktop.name; }

// Members are initialised in the order they are declared: the temporary folder must come before
// the HOME override that names it, and kExePath before the item made from it.
class LoginFileTest : public ::testing::TestWithParam<Desktop> {
 protected:
  fs::path folder() const { return m_home.path() / GetParam().folder_in_home; }
  fs::path file() const { return folder() / GetParam().file_name; }
  std::string expected_text() const { return GetParam().text(kExePath.string()); }

  // The blank in the path makes the desktop entry's Exec value a quoted one.
  const fs::path kExePath = "/opt/ZARVO Desktop/zarvo-desktop";
  TempDir m_home;
  EnvOverride m_home_override{"HOME", m_home.path().string()};
  std::unique_ptr<LoginItem> m_item = GetParam().make(kExePath);
  LogCapture m_log{"[%l] %v"};
};

TEST_P(LoginFileTest, EnablingWritesTheWholeTextReplacingAnEarlierFile) {
  fs::create_directories(folder());
  write_file(file(), "an entry of an older version\n");

  set_startup_enabled(*m_item, true);
  EXPECT_EQ(read_file(file()), expected_text());

  set_startup_enabled(*m_item, true);
  EXPECT_EQ(read_file(file()), expected_text());
  // The folder holds this one name and no other, so a helper file left beside it would fail the
  // test.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{GetParam().file_name});
  EXPECT_EQ(m_log.text(), "");
}

TEST_P(LoginFileTest, EnablingCreatesTheFolderWithItsParents) {
  set_startup_enabled(*m_item, true);
  EXPECT_EQ(read_file(file()), expected_text());
  EXPECT_EQ(m_log.text(), "");
}

TEST_P(LoginFileTest, DisablingRemovesTheFileAndKeepsTheFolder) {
  set_startup_enabled(*m_item, true);
  set_startup_enabled(*m_item, false);
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{});
  EXPECT_EQ(m_log.text(), "");
}

// Disabling makes the folder too, which is why the failure cases below expect "cannot create
// folder" in both directions.
TEST_P(LoginFileTest, DisablingWhenNothingIsRegisteredCreatesTheFolderSilently) {
  set_startup_enabled(*m_item, false);
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{});
  EXPECT_EQ(m_log.text(), "");
}

TEST_P(LoginFileTest, FailureIsLoggedOnceAndGoesNoFurther) {
  // ".config" or "Library": a file there stops the folder from being created.
  const fs::path top = m_home.path() / *fs::path(GetParam().folder_in_home).begin();
  const auto file_at_top = [&] { write_file(top, "not a folder"); };
  // The inner folder makes file() a folder that is not empty, which the disabling case's
  // "Directory not empty" depends on.
  const auto folder_at_file = [&] { fs::create_directories(file() / "inside"); };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool enabled;
    std::string expected;
  };
  const Case cases[] = {
      {"a file where the folder belongs", file_at_top, true,
       "cannot create folder " + folder().string() + ": Not a directory"},
      {"a file where the folder belongs", file_at_top, false,
       "cannot create folder " + folder().string() + ": Not a directory"},
      {"a folder where the file belongs", folder_at_file, true,
       "cannot write " + file().string() + ": Is a directory"},
      {"a folder where the file belongs", folder_at_file, false,
       "cannot delete " + file().string() + ": Directory not empty"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.what) + (c.enabled ? ", enabling" : ", disabling");
    // Clears what the previous case left. A file still standing at ".config" would make the
    // create_directories() in folder_at_file throw.
    fs::remove_all(top);
    c.arrange();
    LogCapture log("[%l] %v");
    EXPECT_NO_THROW(set_startup_enabled(*m_item, c.enabled)) << label;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] Could not set startup: " + c.expected})
        << label;
  }
}

TEST_P(LoginFileTest, IsEnabledReadsTheFileEachTime) {
  EXPECT_FALSE(m_item->is_enabled()) << "nothing there";
  set_startup_enabled(*m_item, true);
  EXPECT_TRUE(m_item->is_enabled()) << "written by set_enabled";
  write_file(file(), GetParam().text("/usr/bin/another-program"));
  EXPECT_FALSE(m_item->is_enabled()) << "starts another program";
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_FALSE(m_item->is_enabled()) << "a folder where the file belongs";
  fs::remove(file());
  write_file(file(), expected_text());
  EXPECT_TRUE(m_item->is_enabled()) << "written by hand";
  EXPECT_TRUE(GetParam().make(kExePath)->is_enabled()) << "a new item reads the same file";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, LoginFileTest,
    ::testing::Values(Desktop{"xdg", make_xdg_login_item, ".config/autostart",
                              "zarvo-desktop.desktop", desktop_entry_text},
                      Desktop{"macos", make_macos_login_item, "Library/LaunchAgents",
                              "com.zarvo.desktop.plist", launch_agent_plist}),
    [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

#if !defined(__APPLE__)
TEST(StartupEnabled, RegistersThisExecutableInTheHomeAutostartFolderOnly) {
  TempDir home;
  EnvOverride home_override("HOME", home.path().string());
  // The folder is always the home folder's; a configuration home elsewhere is ignored.
  EnvOverride config_home_override("XDG_CONFIG_HOME", (home.path() / "elsewhere").string());
  LogCapture log;

  set_startup_enabled(true);
  const fs::path entry = home.path() / ".config/autostart/zarvo-desktop.desktop";
  EXPECT_EQ(read_file(entry), desktop_entry_text(get_exe_path().string()));
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));

  EXPECT_TRUE(startup_enabled());

  set_startup_enabled(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(startup_enabled());
  EXPECT_EQ(log.text(), "");
}
#endif

}  // namespace
}  // namespace zarvo
