#include "collectors/serial_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collectors/serial_port.h"
#include "common/json_text.h"
#include "settings/agent_settings.h"

namespace zarvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records every call; `fail_at` names the one operation that throws.
class FakePort : public SerialPort {
 public:
  std::string line;
  // Compared with the names passed to record(); the default empty text matches none of them, so
  // nothing fails.
  std::string fail_at;
  std::vector<std::string> calls;
  std::vector<std::string> writes;
  std::string name;
  int64_t baud = 0;
  double timeout = 0.0;

  void open(const std::string& port_name, int64_t port_baud, double timeout_seconds) override {
    // Recorded before the arguments are stored, so a failing open leaves name, baud and timeout at
    // their defaults.
    record("open");
    name = port_name;
    baud = port_baud;
    timeout = timeout_seconds;
  }
  void write(std::string_view bytes) override {
    record("write");
    writes.emplace_back(bytes);
  }
  std::string read_line() override {
    record("read");
    return line;
  }
  void close() override { record("close"); }

 private:
  // Logs the call before throwing, so a failed operation still appears in `calls`.
  void record(const std::string& call) {
    calls.push_back(call);
    if (call == fail_at) {
      throw SerialPortError(call + " failed on the fake port");
    }
  }
};

// Comparing text checks the order of the keys as well, and lets a NaN field be compared, which
// would be unequal to itself as a double.
std::string as_json(const Reading& reading) { return to_json_text(Json(reading)); }

// The collector as the worker calls it, with the settings typed by the table of keys.
Reading collect_serial(const JsonObject& settings, SerialPort& port) {
  return zarvo::collect_serial(read_agent_settings(settings), port);
}

TEST(SerialCollectorTest, TurnsTheLineIntoRawAndOneKeyPerField) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // A field keeps its position in its key whether or not it is a number: "1,,2" gives ch0, ch1_raw
  // and ch2. A decimal comma is a separator like any other, so the trailing "2,5" becomes 2.0 and
  // 5.0.
  const Case cases[] = {
      {"23.5, 48.2,OK\r\n",
       R"({"raw": "23.5, 48.2,OK", "ch0": 23.5, "ch1": 48.2, "ch2_raw": "OK"})"},
      {"42", R"({"raw": "42", "ch0": 42.0})"},
      {"1,,2\n", R"({"raw": "1,,2", "ch0": 1.0, "ch1_raw": "", "ch2": 2.0})"},
      {",,", R"({"raw": ",,", "ch0_raw": "", "ch1_raw": "", "ch2_raw": ""})"},
      {"nan, INF,-Infinity , 1e3,1_000,+.5\n",
       R"({"raw": "nan, INF,-Infinity , 1e3,1_000,+.5", "ch0": NaN, "ch1": Infinity, )"
       R"("ch2": -Infinity, "ch3": 1000.0, "ch4": 1000.0, "ch5": 0.5})"},
      {"0x10,\t1.2.3 ,12 V,1__0,2,5",
       R"({"raw": "0x10,\t1.2.3 ,12 V,1__0,2,5", "ch0_raw": "0x10", "ch1_raw": "1.2.3", )"
       R"("ch2_raw": "12 V", "ch3_raw": "1__0", "ch4": 2.0, "ch5": 5.0})"},
      {"0,1,2,3,4,5,6,7,8,9,x\n",
       R"({"raw": "0,1,2,3,4,5,6,7,8,9,x", "ch0": 0.0, "ch1": 1.0, "ch2": 2.0, "ch3": 3.0, )"
       R"("ch4": 4.0, "ch5": 5.0, "ch6": 6.0, "ch7": 7.0, "ch8": 8.0, "ch9": 9.0, )"
       R"("ch10_raw": "x"})"},
      // Unicode white space (ideographic space, em space, NEL) around the line and a field.
      {"\xE3\x80\x80"
       "5,\xE2\x80\x83"
       "6\xC2\x85",
       R"({"raw": "5,\u20036", "ch0": 5.0, "ch1": 6.0})"},
      // A malformed byte becomes U+FFFD and spoils only its own field.
      {"1,2\xFF"
       "3\r\n",
       R"({"raw": "1,2\ufffd3", "ch0": 1.0, "ch1_raw": "2\ufffd3"})"},
      {" \t\r\n", "{}"},
      {"\r\n", "{}"},
      {"", "{}"},
  };
  for (const Case& c : cases) {
    FakePort port;
    port.line = c.line;
    EXPECT_EQ(as_json(collect_serial(JsonObject{}, port)), c.expected) << c.line;
    // With no settings the default command applies, and the missing "write" shows that it sends
    // nothing.
    EXPECT_THAT(port.calls, ElementsAre("open", "read", "close")) << c.line;
  }
}

TEST(SerialCollectorTest, OpensTheConfiguredPortWithConvertedSettings) {
  struct Case {
    JsonObject settings;
    std::string name;
    int64_t baud;
    double timeout;
  };
  // Numbers and text are both converted: 9600.9 is cut to 9600, " +115_200 " loses its blanks,
  // sign and underscore, and true counts as 1.0 second.
  const Case cases[] = {
      {{}, "/dev/ttyUSB0", 9600, 2.0},
      {{{"serial_port", "COM3"}, {"serial_baud", "9600"}, {"serial_timeout", "0.5"}},
       "COM3",
       9600,
       0.5},
      {{{"serial_baud", 9600.9}, {"serial_timeout", 3}}, "/dev/ttyUSB0", 9600, 3.0},
      {{{"serial_baud", " +115_200 "}, {"serial_timeout", true}}, "/dev/ttyUSB0", 115200, 1.0},
  };
  for (const Case& c : cases) {
    FakePort port;
    collect_serial(c.settings, port);
    const std::string label = as_json(c.settings);
    EXPECT_EQ(port.name, c.name) << label;
    EXPECT_EQ(port.baud, c.baud) << label;
    EXPECT_EQ(port.timeout, c.timeout) << label;
  }
}

TEST(SerialCollectorTest, UnconvertibleBaudOrTimeoutFailsTheWholeCallBeforeOpening) {
  struct Case {
    JsonObject settings;
    std::string message;
  };
  // Where only the key is given as the message, the wording after it is left open.
  const Case cases[] = {
      {{{"serial_baud", "9600.0"}}, "serial_baud must be a whole number, not '9600.0'"},
      {{{"serial_baud", ""}}, "serial_baud"},
      {{{"serial_baud", nullptr}}, "serial_baud"},
      {{{"serial_baud", std::numeric_limits<double>::infinity()}}, "serial_baud"},
      {{{"serial_timeout", "2,5"}}, "serial_timeout must be a number of seconds, not '2,5'"},
      {{{"serial_timeout", nullptr}}, "serial_timeout"},
  };
  for (const Case& c : cases) {
    FakePort port;
    const std::string label = as_json(c.settings);
    try {
      collect_serial(c.settings, port);
      ADD_FAILURE() << "no failure for " << label;
    } catch (const std::runtime_error& failure) {
      EXPECT_THAT(failure.what(), HasSubstr(c.message)) << label;
    }
    // Both conversions run before the port is opened, outside the try block that turns failures
    // into serial_error.
    EXPECT_THAT(port.calls, IsEmpty()) << label;
  }
}

TEST(SerialCollectorTest, WritesTheCommandBytesExactlyAndNothingForNoCommand) {
  struct Case {
    std::optional<Json> command;  // nullopt: the key is missing
    std::vector<std::string> writes;
  };
  // A missing key falls back to the default, while null, zero and false are present values that
  // count as no command. The last case has a two-byte UTF-8 character and a bare carriage return,
  // which must arrive unchanged with no terminator added.
  const Case cases[] = {
      {std::nullopt, {}},       {Json(""), {}},
      {Json(nullptr), {}},      {Json(0), {}},
      {Json(0.0), {}},          {Json(false), {}},
      {Json("READ"), {"READ"}}, {Json("T\xC3\xA9?\r"), {"T\xC3\xA9?\r"}},
  };
  for (const Case& c : cases) {
    JsonObject settings;
    if (c.command) {
      settings.set("serial_read_cmd", *c.command);
    }
    FakePort port;
    port.line = "7\n";
    const std::string label = as_json(settings);
    EXPECT_EQ(as_json(collect_serial(settings, port)), R"({"raw": "7", "ch0": 7.0})") << label;
    EXPECT_EQ(port.writes, c.writes) << label;
    if (!c.writes.empty()) {
      EXPECT_THAT(port.calls, ElementsAre("open", "write", "read", "close")) << label;
    }
  }
}

TEST(SerialCollectorTest, FailureInsideTheGuardLeavesOnlySerialErrorAndClosesAnOpenPort) {
  struct Case {
    JsonObject settings;
    std::string fail_at;
    std::string error;
    std::vector<std::string> calls;
  };
  const JsonObject with_command{{"serial_read_cmd", "READ"}};
  // A failed open is not followed by a close, because the guard's constructor threw and its
  // destructor never runs. Once open has succeeded, the destructor closes the port, also for a
  // command that is not text, which is refused before any write. A bad port name is refused before
  // open, hence the empty call lists.
  const Case cases[] = {
      {{}, "open", "open failed on the fake port", {"open"}},
      {with_command, "write", "write failed on the fake port", {"open", "write", "close"}},
      {with_command, "read", "read failed on the fake port", {"open", "write", "read", "close"}},
      {{{"serial_read_cmd", 5}}, "", "serial_read_cmd must be text, not 5", {"open", "close"}},
      {{{"serial_read_cmd", true}}, "", "serial_read_cmd", {"open", "close"}},
      {{{"serial_port", ""}}, "", "serial_port", {}},
      {{{"serial_port", nullptr}}, "", "serial_port", {}},
      {{{"serial_port", 3}}, "", "serial_port", {}},
  };
  for (const Case& c : cases) {
    FakePort port;
    // A line that would parse, so that any key taken from it would break the size check below.
    port.line = "1,2\n";
    port.fail_at = c.fail_at;
    const Reading reading = collect_serial(c.settings, port);
    const std::string label = as_json(c.settings) + " failing at " + c.fail_at;
    // The reading is assigned only after the line has been read and parsed, so an earlier failure
    // finds it empty.
    ASSERT_EQ(reading.size(), 1u) << label << ": " << as_json(reading);
    const Json* error = reading.find("serial_error");
    ASSERT_NE(error, nullptr) << label;
    ASSERT_TRUE(error->is_text()) << label;
    EXPECT_THAT(error->as_text(), HasSubstr(c.error)) << label;
    EXPECT_EQ(port.calls, c.calls) << label;
  }
}

TEST(SerialCollectorTest, FailedCloseAddsSerialErrorBehindTheLinesKeys) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // The parsed line is already in the reading when close throws, so the error is appended last. A
  // blank line parses to no keys, which leaves the error alone.
  const Case cases[] = {
      {"1,x\n", R"({"raw": "1,x", "ch0": 1.0, "ch1_raw": "x", )"
                R"("serial_error": "close failed on the fake port"})"},
      {"\r\n", R"({"serial_error": "close failed on the fake port"})"},
  };
  for (const Case& c : cases) {
    FakePort port;
    port.line = c.line;
    port.fail_at = "close";
    EXPECT_EQ(as_json(collect_serial(JsonObject{}, port)), c.expected) << c.line;
    // One "close" only: the guard marks itself closed before calling the port, so its destructor
    // does not try again.
    EXPECT_THAT(port.calls, ElementsAre("open", "read", "close")) << c.line;
  }
}

}  // namespace
}  // namespace zarvo
