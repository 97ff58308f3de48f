#include "app/history_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "store/history_store.h"

namespace zarvo {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(HistoryDaysSetting, AWholeNumberUpToTenYearsElseTheDefaultWithAWarning) {
  const std::string warned =
      "[warning] Invalid history_days {}: it must be a whole number from 0 to 3650; using the "
      "default 30";
  const struct {
    std::optional<Json> setting;  // nullopt: the key is missing
    int64_t days;
    bool warns;
  } cases[] = {
      {std::nullopt, 30, false},
      {Json(0), 0, false},
      {Json(7), 7, false},
      {Json(3650), 3650, false},
      {Json(" 1_0 "), 10, false},
      {Json(2.9), 2, false},
      {Json(-1), 30, true},
      {Json(3651), 30, true},
      {Json("a week"), 30, true},
      {Json(), 30, true},
      {Json(JsonArray{Json(1)}), 30, true},
  };
  for (const auto& c : cases) {
    const std::string label = c.setting ? to_json_text(*c.setting) : "missing";
    LogCapture log("[%l] %v");
    const Settings settings = c.setting ? Settings{{"history_days", *c.setting}} : Settings{};
    EXPECT_EQ(history_days_setting(settings), c.days) << label;
    if (c.warns) {
      EXPECT_TRUE(log.has(fmt::format(fmt::runtime(warned), to_json_text(*c.setting))))
          << label << "\n"
          << log.text();
    } else {
      EXPECT_EQ(log.text().find("[warning]"), std::string::npos) << label << "\n" << log.text();
    }
  }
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
