#include "desktop/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/env_override.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::HomeOverride;
using testing::TempDir;

class DataFolderLocation : public ::testing::Test {
 protected:
  TempDir m_dir;
  HomeOverride m_home{m_dir.path() / "home"};
};

#ifdef _WIN32
TEST_F(DataFolderLocation, IsUnderLocalAppDataThenTheHomeFolder) {
  EnvOverride restored_after{"LOCALAPPDATA", ""};
  const std::wstring local = (m_dir.path() / L"Z\u00e4rvo local").native();
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", local.c_str()), 0);
  EXPECT_EQ(get_data_folder(), fs::path(local) / "ZarvoDesktop");

  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
  EXPECT_EQ(get_data_folder(), m_dir.path() / "home" / "ZarvoDesktop");
  EXPECT_FALSE(fs::exists(get_data_folder()));
}
#else
TEST_F(DataFolderLocation, FollowsAnAbsoluteXdgDataHomeElseTheHomeFolder) {
  struct Case {
    std::string xdg_data_home;
    fs::path expected;
  };
  const fs::path home = m_dir.path() / "home";
  const Case cases[] = {
      {(m_dir.path() / "data").string(), m_dir.path() / "data" / "zarvo-desktop"},
      {"", home / ".local/share/zarvo-desktop"},
      {"relative/data", home / ".local/share/zarvo-desktop"},
  };
  for (const Case& c : cases) {
    EnvOverride data_home{"XDG_DATA_HOME", c.xdg_data_home};
    EXPECT_EQ(get_data_folder(), c.expected) << c.xdg_data_home;
    EXPECT_FALSE(fs::exists(get_data_folder())) << c.xdg_data_home;
  }
}
#endif

}  // namespace
}  // namespace zarvo
