/*
 * Checks get_exe_path() against the running test program, whose file name must match the one
 * expected here.
 */
#include "desktop/exe_path.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(ExePath, IsThisTestProgramWithLinksResolved) {
  const std::filesystem::path path = get_exe_path();
  EXPECT_TRUE(path.is_absolute()) << path;
#ifdef _WIN32
  EXPECT_EQ(path.filename(), "desktop_tests.exe");
#else
  EXPECT_EQ(path.filename(), "desktop_tests");
#endif
  // symlink_status does not follow links, so an unresolved link fails.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << path;
}

}  // namespace
}  // namespace zarvo
