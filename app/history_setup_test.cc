#include "app/history_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "settings/agent_settings.h"
#include "store/history_store.h"

namespace zarvo {
namespace {

using testing::LogCapture;
using testing::TempDir;

// The start-up reader as app.cc calls it, with the settings typed by the table of keys.
std::unique_ptr<HistoryStore> open_history_store(const Settings& settings,
                                                 const std::filesystem::path& path) {
  return zarvo::open_history_store(read_agent_settings(settings), path);
}

TEST(OpenHistoryStore, NoneForZeroDaysAndNoneWithAWarningWhereItCannotBeMade) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "data" / "history.sqlite3";
  EXPECT_EQ(open_history_store(Settings{{"history_days", Json(0)}}, path), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A file where the folder should be.
  const std::filesystem::path blocked = dir.path() / "file";
  { std::ofstream(blocked) << "x"; }
  LogCapture log("[%l] %v");
  EXPECT_EQ(open_history_store(Settings{}, blocked / "history.sqlite3"), nullptr);
  EXPECT_NE(log.text().find("[warning] History: "), std::string::npos) << log.text();

  EXPECT_NE(open_history_store(Settings{}, path), nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zarvo
