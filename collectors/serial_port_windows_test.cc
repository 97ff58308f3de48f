// The Asio serial port on Windows, where no COM port is needed: what the system refuses.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "collectors/serial_collector.h"
#include "collectors/serial_port_testing.h"
#include "common/windows_text.h"

namespace zarvo {
namespace {

TEST(AsioSerialPortTest, MissingPortsGiveTheSystemsReason) {
  // The reason in the system's words, which depend on its language.
  struct Case {
    std::string port;
    DWORD error;
  };
  const Case cases[] = {
      {"COM250", ERROR_FILE_NOT_FOUND},
      // The device form, which COM10 and above need, is taken as it is.
      {R"(\\.\COM250)", ERROR_FILE_NOT_FOUND},
      // The default port of other systems.
      {"/dev/ttyUSB0", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only_error(collect_serial(JsonObject{{"serial_port", c.port}}), c.port),
              "could not open port " + c.port + ": " + windows_error_text(c.error));
  }
}

TEST(AsioSerialPortTest, ADeviceThatIsNoSerialPortIsRefused) {
  const std::string error = only_error(collect_serial(JsonObject{{"serial_port", "NUL"}}), "NUL");
  EXPECT_EQ(error.rfind("could not open port NUL: ", 0), 0u) << error;
}

TEST(WindowsErrorText, TheSystemsWordsWithoutTheClosingPeriod) {
  const std::string text = windows_error_text(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(windows_error_text(0x2000FFFF), "error 536936447");
}

}  // namespace
}  // namespace zarvo
