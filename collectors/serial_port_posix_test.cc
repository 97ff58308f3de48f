// The Asio serial port on a real virtual serial line: socat joins two pseudo-terminals, the
// collector opens one end and the test plays the instrument at the other with plain POSIX calls.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collectors/serial_collector.h"
#include "collectors/serial_port.h"
#include "collectors/serial_port_testing.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to socat.
extern char** environ;

namespace zarvo {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The short time-out keeps the samples that meet silence from slowing the tests down.
JsonObject settings_for(const std::string& port) {
  return JsonObject{{"serial_port", port}, {"serial_timeout", 0.3}};
}

// A file that cannot be opened gives an empty string, which suits its use inside a failure
// message.
std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Owns a socat process, the temporary folder with its two links and log, and the descriptor of the
// instrument's end. SetUp may stop at any point, so TearDown releases only what the members show
// was obtained.
class VirtualLine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The end that the collector opens.
  const std::string& port() const { return m_port; }
  // socat removes its links as it ends: the port is gone.
  void stop_socat();
  // The instrument's side of the line.
  void send(std::string_view bytes);
  std::string receive();

 private:
  fs::path m_dir;
  std::string m_port;
  // -1 while no socat runs. It must never reach kill(), where -1 means every process that may be
  // signalled.
  pid_t m_socat = -1;
  int m_instrument = -1;
};

void VirtualLine::SetUp() {
  // mkdtemp replaces the six X in place, so the template has to be a writable string.
  std::string dir = ::testing::TempDir() + "zarvo-serial-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr) << std::strerror(errno);
  m_dir = dir;
  m_port = (m_dir / "a").string();
  const fs::path instrument = m_dir / "b";
  const fs::path log = m_dir / "socat.log";

  std::string program = "socat";
  std::string verbose = "-d";
  std::string end_a = "pty,raw,echo=0,link=" + m_port;
  std::string end_b = "pty,raw,echo=0,link=" + instrument.string();
  // argv takes pointers to writable characters, hence the named strings, which must outlive the
  // spawn call. Giving -d twice makes socat log more, for the failure message below.
  std::vector<char*> argv = {program.data(), verbose.data(), verbose.data(),
                             end_a.data(),   end_b.data(),   nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps socat off the test's own standard input; its messages go to the log file.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "socat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not report through errno. Only a program
  // that was not found skips the test; other errors fail it.
  if (spawned == ENOENT) {
    GTEST_SKIP() << "socat is not installed, and it makes the virtual serial line";
  }
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  m_socat = pid;

  // exists() follows the links, so it also waits for the pseudo-terminals behind them.
  for (int attempt = 0; !(fs::exists(m_port) && fs::exists(instrument)); ++attempt) {
    // Gives up after 500 waits of 10 ms, about 5 seconds, or sooner when waitpid reports that
    // socat has ended; it returns 0 while socat still runs.
    if (attempt == 500 || waitpid(m_socat, nullptr, WNOHANG) == m_socat) {
      stop_socat();
      FAIL() << "socat made no virtual line:\n" << file_text(log);
    }
    std::this_thread::sleep_for(10ms);
  }
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_NONBLOCK
  // makes a full line answer EAGAIN, which send() waits out.
  m_instrument = ::open(instrument.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(m_instrument, 0) << instrument << ": " << std::strerror(errno);
}

// GoogleTest calls this even when SetUp skipped or failed, so the descriptor may still be -1.
void VirtualLine::TearDown() {
  if (m_instrument >= 0) {
    ::close(m_instrument);
  }
  stop_socat();
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

// Waits until the process has ended, so its links are gone on return. Resetting the id makes the
// later call from TearDown do nothing when a test has already stopped socat.
void VirtualLine::stop_socat() {
  if (m_socat > 0) {
    kill(m_socat, SIGTERM);
    waitpid(m_socat, nullptr, 0);
    m_socat = -1;
  }
}

// A write may take only part of the bytes, so the loop drops what was taken and offers the rest.
// On a full line it waits up to a second for room, then tries again.
void VirtualLine::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(m_instrument, bytes.data(), bytes.size());
    if (count < 0 && errno == EAGAIN) {
      pollfd ready{m_instrument, POLLOUT, 0};
      poll(&ready, 1, 1000);
      continue;
    }
    if (count < 0) {
      ADD_FAILURE() << "could not send: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

std::string VirtualLine::receive() {
  std::string bytes;
  // Everything has passed through socat once the line has been quiet for a while.
  pollfd ready{m_instrument, POLLIN, 0};
  // poll returns 1 while bytes wait, and 0 after 200 ms of silence, which ends the loop.
  while (poll(&ready, 1, 200) == 1) {
    char chunk[256];
    const ssize_t count = ::read(m_instrument, chunk, sizeof chunk);
    if (count <= 0) {
      break;
    }
    bytes.append(chunk, static_cast<size_t>(count));
  }
  return bytes;
}

TEST_F(VirtualLine, TakesOneLinePerSampleAndLeavesTheRestOnTheLine) {
  struct Case {
    const char* label;
    std::string sent;
    std::vector<std::string> readings;  // of consecutive samples
  };
  // Fields are numbered from 0, and one that is no number gets the suffix "_raw": "OK" is the
  // third field, so it becomes ch2_raw. The raw text comes without its line ending.
  const Case cases[] = {
      {"one line",
       "23.5, 48.2,OK\r\n",
       {R"({"raw": "23.5, 48.2,OK", "ch0": 23.5, "ch1": 48.2, "ch2_raw": "OK"})"}},
      // The second line waits on the line while the port is closed between samples.
      {"two lines", "1\n2\n", {R"({"raw": "1", "ch0": 1.0})", R"({"raw": "2", "ch0": 2.0})", "{}"}},
      {"partial line, then silence", "12.5,7", {R"({"raw": "12.5,7", "ch0": 12.5, "ch1": 7.0})"}},
      {"silence", "", {"{}"}},
  };
  // The cases share one line, so each must use up all it sent; the "{}" after the two lines shows
  // that nothing is left over.
  for (const Case& c : cases) {
    send(c.sent);
    for (const std::string& expected : c.readings) {
      EXPECT_EQ(as_json(collect_serial(settings_for(port()))), expected) << c.label;
    }
  }
}

TEST_F(VirtualLine, SendsTheCommandBytesAndNothingMore) {
  JsonObject settings = settings_for(port());
  settings.set("serial_read_cmd", "READ");
  // Sent before the sample, the answer waits on the line, so the test needs no second thread to
  // play the instrument.
  send("7\n");
  EXPECT_EQ(as_json(collect_serial(settings)), R"({"raw": "7", "ch0": 7.0})");
  // The command arrives without an added line ending.
  EXPECT_EQ(receive(), "READ");
}

TEST_F(VirtualLine, ACommandTheLineCannotTakeTimesOut) {
  // The instrument reads nothing, so socat's buffers fill up long before 4 MiB have passed.
  JsonObject settings = settings_for(port());
  settings.set("serial_read_cmd", std::string(size_t{4} << 20, 'x'));
  // Checks only the start of the text, leaving out the time that follows.
  EXPECT_THAT(only_error(collect_serial(settings), "4 MiB command"),
              StartsWith("could not write to port " + port() + ": timed out after "));
}

TEST_F(VirtualLine, OpensAtLineSpeedsTheSystemOffersOnly) {
  JsonObject settings = settings_for(port());
  settings.set("serial_baud", 115200);
  send("1\n");
  EXPECT_EQ(as_json(collect_serial(settings)), R"({"raw": "1", "ch0": 1.0})");

  // The system has no constant for 12345, so Asio reports an invalid argument, which
  // is_unsupported_setting recognises.
  settings.set("serial_baud", 12345);
  EXPECT_EQ(only_error(collect_serial(settings), "12345 bits per second"),
            "could not set port " + port() +
                " to 12345 bits per second: the system does not offer that setting");
}

TEST_F(VirtualLine, AVanishedPortFailsTheSampleWithoutHanging) {
  // Uses the port directly, because collect_serial opens and reads in one call and socat has to
  // end between the two.
  const std::unique_ptr<SerialPort> open_port = make_serial_port();
  open_port->open(port(), 9600, 2.0);
  stop_socat();
  try {
    open_port->read_line();
    ADD_FAILURE() << "reading from a vanished port did not fail";
  } catch (const SerialPortError& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "could not read from port " + port() + ": the device hung up");
  }
  // Closing must work after a failed read too.
  EXPECT_NO_THROW(open_port->close());

  // The link went away with socat, so a new sample already fails at opening.
  EXPECT_EQ(only_error(collect_serial(settings_for(port())), "after socat ended"),
            "could not open port " + port() + ": No such file or directory");
}

TEST(AsioSerialPortTest, TheSystemRefusesWhatIsNoSerialPort) {
  const std::string missing = "/dev/zarvo-missing/ttyUSB0";
  struct Case {
    std::string port;
    std::string error;
  };
  // The first path does not exist. /dev/null does exist but is no terminal, so the system refuses
  // the terminal calls on it.
  const Case cases[] = {
      {missing, "could not open port " + missing + ": No such file or directory"},
      {"/dev/null", "could not open port /dev/null: Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only_error(collect_serial(JsonObject{{"serial_port", c.port}}), c.port), c.error);
  }
}

}  // namespace
}  // namespace zarvo
