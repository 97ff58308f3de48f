// The serial line: reading a line from the bytes an instrument sends, and
// turning it into a reading. A line ends at its first line feed and is never
// longer than the limit; the reading holds "raw" and then one key per field,
// ch0, ch1, ... in order, each a real or a "_raw" text. An input whose first
// byte is 0xFF stands for the rest repeated past the line limit, so that small
// inputs reach it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collectors/serial_collector.h"
#include "collectors/serial_line_reader.h"
#include "collectors/serial_port.h"
#include "fuzz/check.h"
#include "settings/agent_settings.h"

namespace {

using namespace zarvo;
using std::chrono::milliseconds;

// The instrument's bytes, all there at once; then silence on a clock that
// moves only while the reader waits.
class Bytes final : public SerialByteSource {
 public:
  explicit Bytes(std::string_view bytes) : m_bytes(bytes) {}
  std::optional<char> read_byte(milliseconds wait) override {
    if (m_pos < m_bytes.size()) {
      return m_bytes[m_pos++];
    }
    m_now += wait;
    return std::nullopt;
  }
  Clock::time_point now() const override { return m_now; }

 private:
  std::string_view m_bytes;
  size_t m_pos = 0;
  Clock::time_point m_now{};
};

// A port whose line is the given bytes.
class LinePort final : public SerialPort {
 public:
  explicit LinePort(std::string line) : m_line(std::move(line)) {}
  void open(const std::string&, int64_t, double) override {}
  void write(std::string_view) override {}
  std::string read_line() override { return m_line; }
  void close() override {}

 private:
  std::string m_line;
};

// The line the port gives for these bytes, if it takes one.
std::optional<std::string> check_line(std::string_view bytes) {
  Bytes source(bytes);
  const size_t line_feed = bytes.find('\n');
  const bool ended = line_feed != std::string_view::npos;
  const size_t content = ended ? line_feed : bytes.size();
  try {
    std::string line = read_serial_line(source, std::chrono::seconds(1));
    fuzz::check(content <= kMaxSerialLineBytes, "over-long lines are refused");
    fuzz::check(line == (ended ? bytes.substr(0, line_feed + 1) : bytes),
                "a line is the bytes up to and with the first line feed");
    return line;
  } catch (const SerialLineTooLong&) {
    fuzz::check(content > kMaxSerialLineBytes, "only over-long lines are refused");
    return std::nullopt;
  }
}

void check_reading(const std::string& line) {
  JsonObject settings;
  settings.set("serial_port", "fuzz");
  LinePort port(line);
  const Reading reading = collect_serial(read_agent_settings(settings), port);
  fuzz::check(!reading.contains("serial_error"), "a line read is no failure");
  if (reading.empty()) {
    return;
  }
  auto member = reading.begin();
  fuzz::check(member->first == "raw" && member->second.is_text(), "raw comes first");
  const std::string& raw = member->second.as_text();
  size_t fields = 1;
  for (char c : raw) {
    fields += c == ',' ? 1 : 0;
  }
  fuzz::check(reading.size() == fields + 1, "one key per field", raw);
  for (size_t i = 0; i < fields; ++i) {
    ++member;
    const std::string key = "ch" + std::to_string(i);
    const bool real = member->first == key && member->second.is_real();
    const bool text = member->first == key + "_raw" && member->second.is_text();
    fuzz::check(real || text, "fields in order, each a real or a text", member->first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string repeated;
  if (size > 1 && data[0] == 0xFF) {
    bytes.remove_prefix(1);
    while (repeated.size() <= kMaxSerialLineBytes) {
      repeated += bytes;
    }
    bytes = repeated;
  }
  if (const std::optional<std::string> line = check_line(bytes)) {
    check_reading(*line);
  }
  return 0;
}
