// The libserialport port, as far as it can be exercised without a device:
// libserialport 0.1.1 opens only ports that the system lists as serial
// devices, so pseudo-terminals (a socat pair, for instance) are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "collectors/serial_collector.h"
#include "collectors/serial_port.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

using ::testing::HasSubstr;

// The reading holds "serial_error" alone, and its text names the port.
void expect_only_error_naming(const Reading& reading, const std::string& port,
                              const std::string& label) {
  ASSERT_EQ(reading.size(), 1u) << label << ": " << to_json_text(Json(reading));
  const Json* error = reading.find("serial_error");
  ASSERT_NE(error, nullptr) << label;
  ASSERT_TRUE(error->is_text()) << label;
  EXPECT_THAT(error->as_text(), HasSubstr(port)) << label;
}

TEST(LibserialportPortTest, MissingPortGivesOnlySerialError) {
  const std::string port = "/dev/ttyZARVO" + std::to_string(getpid());
  ASSERT_NE(access(port.c_str(), F_OK), 0) << port << " exists";
  const JsonObject settings{{"serial_port", port}, {"serial_read_cmd", "READ"}};
  expect_only_error_naming(collect_serial(settings), port, port);
}

// Refused before the port is looked up, so the missing port does not matter.
TEST(LibserialportPortTest, RefusesLineSpeedsAndTimeOutsItCannotHonour) {
  const std::string port = "/dev/ttyZARVO-unused";
  const JsonObject cases[] = {
      {{"serial_baud", 0}},
      {{"serial_baud", -9600}},
      {{"serial_baud", int64_t{1} << 31}},
      {{"serial_timeout", -0.5}},
      {{"serial_timeout", std::numeric_limits<double>::infinity()}},
      {{"serial_timeout", "nan"}},
      {{"serial_timeout", 5e6}},  // beyond the longest wait libserialport takes
  };
  for (JsonObject settings : cases) {
    const std::string label = to_json_text(Json(settings));
    settings.set("serial_port", port);
    const Reading reading = collect_serial(settings);
    expect_only_error_naming(reading, port, label);
    const Json* error = reading.find("serial_error");
    if (error != nullptr && error->is_text()) {
      EXPECT_THAT(error->as_text(), ::testing::AnyOf(HasSubstr("line speed"), HasSubstr("time-out")))
          << label;
    }
  }
}

}  // namespace
}  // namespace zarvo
