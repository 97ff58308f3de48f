/*
 * Checks analysis_payload through the JSON text it leads to, so one string comparison covers which
 * members stay, their order and the form of their numbers. Text also lets the NaN case match, as
 * NaN never equals itself as a number. The call without a reading stands outside the loop, which
 * passes a real object each time.
 */
#include "inference/inference_client.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

TEST(AnalysisPayload, SendsTheNumbersAsRealsInTheReadingsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    JsonObject reading;
    std::string body;
  };
  const Case cases[] = {
      {{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}, {"raw", "7"}, {"_ts", 1714567890.25}},
       R"({"cpu_percent": 12.5, "net_bytes_sent": 512.0})"},
      {{{"z", 12}, {"on", true}, {"off", false}, {"a", -3}}, R"({"z": 12.0, "a": -3.0})"},
      {{{"v", nan}, {"hot", inf}, {"cold", -inf}},
       R"({"v": NaN, "hot": Infinity, "cold": -Infinity})"},
      {{{"big", Json::big_integer("100000000000000000000")}}, R"({"big": 1e+20})"},
      {{{"line", "1,2"}, {"none", nullptr}, {"list", JsonArray{1}}, {"_ts", 1.5}}, "{}"},
      {{}, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json_text(analysis_payload(&c.reading)), c.body) << to_json_text(c.reading);
  }
  EXPECT_EQ(to_json_text(analysis_payload(nullptr)), "{}") << "no reading";
}

}  // namespace
}  // namespace zarvo
