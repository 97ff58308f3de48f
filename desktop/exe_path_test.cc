#include "desktop/exe_path.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(ExePath, IsThisTestProgramWithLinksResolved) {
  const std::filesystem::path path = get_exe_path();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ(path.filename(), "desktop_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << path;
}

}  // namespace
}  // namespace zarvo
