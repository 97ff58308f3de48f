/*
 * Attaches two outputs to the process-wide logger, standard error and the log file, with the same
 * line layout for both. A pattern formatter builds each line and calls two custom flags for the
 * level name and the escaped message. The threshold and the flush level are set only with the
 * console output, so that step belongs first. Each call adds an output and removes none, so
 * repeating one without clearing the outputs doubles its lines.
 */
#include "app/logging_setup.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/log_file.h"
#include "common/line_end.h"
#include "common/log.h"
#include "common/utf8.h"
#include "desktop/log_folder.h"

namespace zarvo {

namespace {

constexpr const char* LOG_FILE_NAME = "zarvo-desktop.log";

// Level names as the log has always shown them: upper case, WARNING and
// CRITICAL spelled out.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }

  // spdlog copies custom flags through this when a formatter is cloned; the class has no state, so
  // a new object is an equal copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    // Trace shares the name DEBUG, and whatever is not listed, critical included, ends in the
    // default.
    switch (level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      default:
        return "CRITICAL";
    }
  }
};

// The message with its control characters escaped: messages carry outside
// text (service answers, settings values, header values), which must not
// forge a log line or reach the terminal as escape sequences.
class EscapedMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // The payload already has its arguments filled in, so a line feed inside an argument is
    // escaped too. The formatter adds the real line end afterwards.
    const std::string escaped =
        escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                               std::string(PLATFORM_LINE_END));
  // The flags must be registered before set_pattern(), which compiles the pattern and looks up '*'
  // and '&' at that moment.
  formatter->add_flag<LevelNameFlag>('*').add_flag<EscapedMessageFlag>('&').set_pattern(
      LOG_PATTERN);
  return formatter;
}

}  // namespace

void setup_console_logging(bool verbose) {
  spdlog::logger& log = logger();
  log.set_level(verbose ? spdlog::level::debug : spdlog::level::info);
  // Trace is the lowest level, so every message that is written is flushed at once.
  log.flush_on(spdlog::level::trace);
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(line_formatter());
  log.sinks().push_back(std::move(console));
}

std::string setup_file_logging() {
  // Made absolute so that the returned path stays right if the working directory changes later.
  const std::filesystem::path folder = std::filesystem::absolute(get_log_folder());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("cannot create the log folder " + folder.string() + ": " +
                             error.message());
  }
  const std::filesystem::path file = folder / LOG_FILE_NAME;
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
  try {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
      keep_from_child_processes(stream);
    };
    // The false means do not truncate: earlier runs' lines are kept.
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        spdlog::filename_t(file.native()), false, handlers);
  } catch (const spdlog::spdlog_ex& failure) {
    throw std::runtime_error("cannot open the log file " + file.string() + ": " + failure.what());
  }
  sink->set_formatter(line_formatter());
  // Attached only after the file has opened, so a failure above leaves the logger's outputs as
  // they were.
  logger().sinks().push_back(std::move(sink));
  return file.string();
}

}  // namespace zarvo
