#include "remote/delivery_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace zarvo {
namespace {

TEST(DeliveryRecord, ReadsBackWhatItWrites) {
  const DeliveryRecord records[] = {
      {"http://127.0.0.1:9090/api/v1/write", 1797454525, {}},
      {"https://user:***@central.example/api/v1/write",
       1797454600,
       {{1797400000, 1797400300}, {1797450000, 1797454500}}},
  };
  for (const DeliveryRecord& record : records) {
    EXPECT_EQ(parse_delivery_record(delivery_record_text(record)), record) << record.receiver;
  }
}

TEST(DeliveryRecord, AnyOtherTextIsNoRecord) {
  const char* texts[] = {
      "",
      "{",
      "[]",
      R"({"missing_from": 5, "gaps": []})",
      R"({"receiver": 7, "missing_from": 5, "gaps": []})",
      R"({"receiver": "r", "missing_from": -5, "gaps": []})",
      R"({"receiver": "r", "missing_from": 5.5, "gaps": []})",
      R"({"receiver": "r", "missing_from": 5})",
      R"({"receiver": "r", "missing_from": 5, "gaps": [[1]]})",
      R"({"receiver": "r", "missing_from": 5, "gaps": [[3, 3]]})",
      R"({"receiver": "r", "missing_from": 5, "gaps": [[1, "2"]]})",
  };
  for (const char* text : texts) {
    EXPECT_EQ(parse_delivery_record(text), std::nullopt) << text;
  }
}

TEST(DeliveryRecord, TheFileWrittenWholeIsReadAndADamagedOneIgnoredWithOneWarning) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "data" / "remote-write.json";
  testing::LogCapture log("[%l] %v");
  EXPECT_EQ(read_delivery_record(path), std::nullopt);  // none yet: nothing to say
  const DeliveryRecord record{"http://127.0.0.1:9/api/v1/write", 1797454525, {{10, 20}}};
  write_delivery_record(path, record);
  EXPECT_EQ(read_delivery_record(path), record);
  EXPECT_TRUE(log.lines().empty()) << log.text();

  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << R"({"receiver": "http://127.0.0.1:9/api/v1/wr)";
  EXPECT_EQ(read_delivery_record(path), std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0], "[warning] Remote write: " + path.string() +
                                " holds no record of what the receiver has had; it is ignored, "
                                "and an outage before this start is not filled");
}

}  // namespace
}  // namespace zarvo
