#include "desktop/process_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/testing/eventually.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::TempDir;

// Processes whose parent is this one, running or not yet reaped.
int child_count() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold blanks, so start after it.
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(name_end + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    count += parent == self ? 1 : 0;
  }
  return count;
}

TEST(LaunchDetached, ProgramNotOnTheSearchPathIsDescribed) {
  EXPECT_EQ(launch_detached("zarvo-no-such-program", {"/tmp"}),
            "cannot start zarvo-no-such-program: No such file or directory");
}

TEST(LaunchDetached, ChildKeepsStandardOutputAndErrorButNoOtherDescriptor) {
  TempDir dir;
  const fs::path report = dir.path() / "report";
  // Not close-on-exec, as a socket or file opened by a library might be.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(inherited, 2);
  // The shell looks at its own descriptors before it opens any file itself.
  const std::string script =
      "r=''; for fd in 1 2 $1; do "
      "if [ -e /proc/$$/fd/$fd ]; then r=\"$r$fd:open \"; else r=\"$r$fd:closed \"; fi; done; "
      "echo \"$r\" > \"$2.part\"; /bin/mv \"$2.part\" \"$2\"";
  const std::optional<std::string> failure =
      launch_detached("sh", {"-c", script, "sh", std::to_string(inherited), report.string()});
  ASSERT_EQ(failure, std::nullopt);
  ASSERT_TRUE(eventually([&] { return fs::exists(report); }));
  ::close(inherited);
  EXPECT_EQ(read_file(report), "1:open 2:open " + std::to_string(inherited) + ":closed \n");
}

TEST(LaunchDetached, EndedChildIsReaped) {
  ASSERT_EQ(launch_detached("true", {}), std::nullopt);
  EXPECT_TRUE(eventually([] { return child_count() == 0; }));
}

}  // namespace
}  // namespace zarvo
