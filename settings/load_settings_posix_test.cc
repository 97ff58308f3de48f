#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "settings/load_settings.h"
#include "settings/settings_types.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

// A FIFO would make a blocking read wait for a writer forever.
TEST(LoadSettingsPosixTest, AFifoIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  const std::filesystem::path fifo = dir.path() / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    load_settings(fifo);
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read " + fifo.string() + ": not a regular file");
  }
}

}  // namespace
}  // namespace zarvo
