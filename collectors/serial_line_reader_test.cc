#include "collectors/serial_line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A line whose bytes arrive at scripted times on a clock of its own, which
// moves only while the reader waits.
class ScriptedLine : public SerialByteSource {
 public:
  struct Arrival {
    nanoseconds at;
    char byte;
  };

  void send(nanoseconds at, const std::string& bytes) {
    for (const char byte : bytes) {
      m_pending.push_back({at, byte});
    }
  }
  std::string unread() const {
    std::string bytes;
    for (const Arrival& arrival : m_pending) {
      bytes.push_back(arrival.byte);
    }
    return bytes;
  }
  nanoseconds elapsed() const { return m_clock; }
  int reads() const { return m_reads; }

  std::optional<char> read_byte(milliseconds wait) override {
    ++m_reads;
    if (wait < 1ms) {
      // Ports may read a zero wait as "wait forever".
      ADD_FAILURE() << "asked to wait " << wait.count() << " ms";
      throw std::logic_error("wait below 1 ms");
    }
    if (!m_pending.empty() && m_pending.front().at <= m_clock + wait) {
      m_clock = std::max(m_clock, m_pending.front().at);
      const char byte = m_pending.front().byte;
      m_pending.pop_front();
      return byte;
    }
    m_clock += wait;
    return std::nullopt;
  }
  Clock::time_point now() const override { return Clock::time_point(m_clock); }

 private:
  std::deque<Arrival> m_pending;
  nanoseconds m_clock{0};
  int m_reads = 0;
};

TEST(SerialLineReaderTest, StopsAtTheFirstLineFeedAndLeavesTheRest) {
  ScriptedLine line;
  line.send(0ms, "1\n2\r\n3");
  EXPECT_EQ(read_serial_line(line, 300ms), "1\n");
  EXPECT_EQ(line.unread(), "2\r\n3");
  EXPECT_EQ(read_serial_line(line, 300ms), "2\r\n");
  EXPECT_EQ(line.unread(), "3");
}

TEST(SerialLineReaderTest, TimeOutCountsFromTheStartOfTheRead) {
  struct Case {
    const char* label;
    nanoseconds timeout;
    nanoseconds last_arrival;  // of "1,2" trickling in: "1" at 0, "," at 100 ms
    std::string expected;
  };
  const Case cases[] = {
      // Later bytes do not restart the time-out: the read ends 300 ms after it began.
      {"partial line, then silence", 300ms, 250ms, "1,2"},
      {"last byte too late", 300ms, 301ms, "1,"},
      // A fraction of a millisecond left is still waited for, rounded up.
      {"fractional time-out", 250'500us, 250'400us, "1,2"},
  };
  for (const Case& c : cases) {
    ScriptedLine line;
    line.send(0ms, "1");
    line.send(100ms, ",");
    line.send(c.last_arrival, "2");
    EXPECT_EQ(read_serial_line(line, c.timeout), c.expected) << c.label;
    EXPECT_GE(line.elapsed(), c.timeout) << c.label;
    EXPECT_LT(line.elapsed(), c.timeout + 1ms) << c.label;
  }
}

TEST(SerialLineReaderTest, NothingArrivesOrNoTimeGivesAnEmptyLine) {
  ScriptedLine silent;
  EXPECT_EQ(read_serial_line(silent, 2s), "");
  EXPECT_EQ(silent.elapsed(), 2s);

  ScriptedLine no_time;
  no_time.send(0ms, "5\n");
  EXPECT_EQ(read_serial_line(no_time, 0ms), "");
  EXPECT_EQ(no_time.reads(), 0);
  EXPECT_EQ(no_time.unread(), "5\n");
}

TEST(SerialLineReaderTest, OverLongLineFailsAndIsDroppedUpToItsLineFeed) {
  struct Case {
    const char* label;
    size_t length;  // bytes before the line feed
    bool line_feed_in_time;
    bool too_long;
    std::string next;  // what the next read gives
  };
  const Case cases[] = {
      {"at the limit", kMaxSerialLineBytes, true, false, "next\n"},
      {"one byte over", kMaxSerialLineBytes + 1, true, true, "next\n"},
      {"far over", 4 * kMaxSerialLineBytes, true, true, "next\n"},
      // A line feed that comes after the time-out is left for the next read.
      {"over, line feed too late", kMaxSerialLineBytes + 1, false, true, "tail\n"},
  };
  for (const Case& c : cases) {
    ScriptedLine line;
    const std::string body = std::string(c.length - 1, '7') + "\r";
    line.send(0ms, body + (c.line_feed_in_time ? "\n" : ""));
    line.send(1s, std::string(c.line_feed_in_time ? "" : "tail\n") + "next\n");
    if (c.too_long) {
      EXPECT_THROW(read_serial_line(line, 500ms), SerialLineTooLong) << c.label;
    } else {
      EXPECT_EQ(read_serial_line(line, 500ms), body + "\n") << c.label;
    }
    EXPECT_EQ(read_serial_line(line, 2s), c.next) << c.label;
  }
}

}  // namespace
}  // namespace zarvo
