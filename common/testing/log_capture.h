// For tests: collects what is logged through the program's logger while an
// instance lives. Thread-safe; create it before the threads that log start
// and destroy it after they have ended, since the logger's list of outputs
// is not guarded.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace zarvo::testing {

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return m_lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    m_lines.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> m_lines;
};

class LogCapture {
 public:
  // `pattern` in spdlog's notation: "%v" is the message, "[%l] %v" adds the level.
  explicit LogCapture(const std::string& pattern = "%v") : m_sink(std::make_shared<LineSink>()) {
    m_sink->set_pattern(pattern);
    logger().sinks().push_back(m_sink);
  }
  ~LogCapture() {
    auto& sinks = logger().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return m_sink->lines(); }
  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) {
      all += line + "\n";
    }
    return all;
  }
  bool has(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::shared_ptr<LineSink> m_sink;
};

}  // namespace zarvo::testing
