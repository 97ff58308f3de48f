#include "desktop/shell_open_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/testing/eventually.h"
#include "common/windows_text.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::TempDir;
using testing::write_file;

// The default action on a command script runs it, with no file type of our
// own to register: the script makes a folder beside itself, proof that the
// shell ran it, and with which path.
TEST(ShellOpen, DefaultActionRunsTheTarget) {
  TempDir dir;
  const fs::path script = dir.path() / L"Z\u00e4rvo probe.cmd";
  write_file(script, "@mkdir \"%~dp0seen\"\r\n");
  EXPECT_EQ(shell_open(to_utf8(script.native()), nullptr), std::nullopt);
  EXPECT_TRUE(eventually([&] { return fs::is_directory(dir.path() / "seen"); }));
}

TEST(ShellOpen, MissingTargetIsDescribedWithItsName) {
  TempDir dir;
  const std::string missing = to_utf8((dir.path() / "missing.txt").native());
  EXPECT_EQ(shell_open(missing, nullptr),
            "cannot open " + missing + ": " + windows_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace zarvo
