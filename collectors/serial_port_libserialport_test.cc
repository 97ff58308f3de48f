// The libserialport port, as far as it can be exercised without a device:
// libserialport 0.1.1 opens only ports that the system lists as serial
// devices, so pseudo-terminals (a socat pair, for instance) are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "collectors/serial_collector.h"
#include "collectors/serial_port.h"
#include "common/json_text.h"

namespace zarvo {
namespace {

using ::testing::HasSubstr;

// The reading holds "serial_error" alone; returns its text.
std::string only_error(const Reading& reading, const std::string& label) {
  const Json* error = reading.find("serial_error");
  if (reading.size() != 1 || error == nullptr || !error->is_text()) {
    ADD_FAILURE() << label << ": " << to_json_text(Json(reading));
    return {};
  }
  return error->as_text();
}

TEST(LibserialportPortTest, MissingPortGivesOnlySerialError) {
  const std::string port = "/dev/ttyZARVO" + std::to_string(getpid());
  ASSERT_NE(access(port.c_str(), F_OK), 0) << port << " exists";
  const JsonObject settings{{"serial_port", port}, {"serial_read_cmd", "READ"}};
  EXPECT_THAT(only_error(collect_serial(settings), port), HasSubstr(port));
}

// Refused before the port is looked up, so the missing port does not matter.
TEST(LibserialportPortTest, RefusesLineSpeedsAndTimeOutsItCannotHonour) {
  struct Case {
    JsonObject settings;
    std::string refused;
  };
  const Case cases[] = {
      {{{"serial_baud", 0}}, "line speed 0"},
      {{{"serial_baud", -9600}}, "line speed -9600"},
      {{{"serial_baud", int64_t{1} << 31}}, "line speed 2147483648"},
      {{{"serial_timeout", -0.5}}, "time-out -0.5"},
      {{{"serial_timeout", std::numeric_limits<double>::infinity()}}, "time-out inf"},
      {{{"serial_timeout", "nan"}}, "time-out nan"},
      // Beyond the longest wait libserialport takes.
      {{{"serial_timeout", 5e6}}, "time-out 5000000.0"},
  };
  const std::string port = "/dev/ttyZARVO-unused";
  for (const Case& c : cases) {
    JsonObject settings = c.settings;
    settings.set("serial_port", port);
    const std::string label = to_json_text(Json(c.settings));
    const std::string error = only_error(collect_serial(settings), label);
    EXPECT_THAT(error, HasSubstr(port)) << label;
    EXPECT_THAT(error, HasSubstr(c.refused)) << label;
  }
}

}  // namespace
}  // namespace zarvo
