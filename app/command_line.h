// The command line: -c/--config PATH, -v/--verbose, --no-window, --port N
// and -h/--help. Long options may be shortened to any unambiguous prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarvo {

struct CommandLineOptions {
  std::optional<std::string> config;
  bool verbose = false;
  bool no_window = false;
  // Not given: the dashboard_port setting decides; 0 lets the server pick a
  // free port.
  std::optional<int64_t> port;
};

// What the process must do instead of starting: print `text` to standard
// output (help, status 0) or standard error (a bad command line, status 2).
struct CommandLineExit {
  int status = 0;
  std::string text;
};

using CommandLineResult = std::variant<CommandLineOptions, CommandLineExit>;

// `args` holds the program name first, as argv does.
CommandLineResult parse_command_line(const std::vector<std::string>& args);

}  // namespace zarvo
