// What the Asio serial port refuses before it asks the system for the port, alike everywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "collectors/serial_collector.h"
#include "collectors/serial_port_testing.h"

namespace zarvo {
namespace {

using ::testing::HasSubstr;

// Each row spoils one setting and goes through collect_serial, so the range checks in
// AsioPort::open are tested together with the way their message reaches the caller.
TEST(AsioSerialPortTest, RefusedSettingsGiveOnlySerialError) {
  // The refusal comes first, so that the missing port does not matter.
  const std::string missing = "zarvo-missing-port";
  struct Case {
    JsonObject settings;
    // Matched as a substring, so a row can give just the part that matters to it.
    std::string error;
  };
  // The speed is checked before the time-out, so time-out rows rely on an acceptable default
  // speed. 1 << 32 is one above the limit and would wrap to 0 if narrowed to 32 bits too early.
  // NaN fails every comparison, so only a negated in-range test refuses it. The length 5 keeps the
  // NUL in the name.
  const Case cases[] = {
      {{{"serial_port", missing}, {"serial_baud", 0}},
       "could not open port " + missing + ": the line speed 0 is not between 1 and 4294967295"},
      {{{"serial_port", missing}, {"serial_baud", -9600}}, "the line speed -9600 "},
      {{{"serial_port", missing}, {"serial_baud", int64_t{1} << 32}}, "the line speed 4294967296 "},
      {{{"serial_port", missing}, {"serial_timeout", -0.5}},
       "could not open port " + missing +
           ": the read time-out -0.5 s is not between 0 and 1000000000.0 s"},
      {{{"serial_port", missing}, {"serial_timeout", std::numeric_limits<double>::infinity()}},
       "the read time-out inf s "},
      {{{"serial_port", missing}, {"serial_timeout", "nan"}}, "the read time-out nan s "},
      {{{"serial_port", missing}, {"serial_timeout", 2e9}}, "the read time-out 2000000000.0 s "},
      {{{"serial_port", std::string("COM3\0", 5)}},
       R"(could not open port COM3\x00: the name holds a NUL character)"},
  };
  for (const Case& c : cases) {
    // Rows carry no label, so their settings identify a failing one.
    const std::string label = to_json_text(Json(c.settings));
    EXPECT_THAT(only_error(collect_serial(c.settings), label), HasSubstr(c.error)) << label;
  }
}

}  // namespace
}  // namespace zarvo
