/*
 * Runs the command-line parser on whole argument lists and checks which alternative of its result
 * comes back: options for an accepted line, or an exit status with text for a bad line and for
 * help. The cases are rows put through one loop, and a failure prints the row's arguments or the
 * text it produced. The parser resets getopt's global state at each call, so rows do not influence
 * one another.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Puts the program name in front, because getopt starts at the second element and would otherwise
// skip the row's first argument.
CommandLineResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zarvo-desktop");
  return parse_command_line(args);
}

// A repeated option keeps its last value, so "--port 1 --port 2" gives 2, and an empty -c value
// still counts as given. Port -1 passes here because the parser only converts the number;
// choose_dashboard_port() checks the range.
TEST(CommandLine, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> config;
    bool verbose;
    bool no_window;
    std::optional<int64_t> port;  // nullopt: not given
  } cases[] = {
      {{}, std::nullopt, false, false, std::nullopt},
      {{"--port", "0"}, std::nullopt, false, false, 0},
      {{"--port=8080"}, std::nullopt, false, false, 8080},
      {{"--po", "8080"}, std::nullopt, false, false, 8080},
      {{"--p", "8080"}, std::nullopt, false, false, 8080},
      {{"--port", " +8_080 "}, std::nullopt, false, false, 8080},
      {{"--port", "-1"}, std::nullopt, false, false, -1},
      {{"--no"}, std::nullopt, false, true, std::nullopt},
      {{"-c", "a.yaml"}, "a.yaml", false, false, std::nullopt},
      {{"-ca.yaml"}, "a.yaml", false, false, std::nullopt},
      {{"-vc", "a.yaml"}, "a.yaml", true, false, std::nullopt},
      {{"--config=a.yaml", "--config", "b.yaml"}, "b.yaml", false, false, std::nullopt},
      {{"--c", "a.yaml", "--v"}, "a.yaml", true, false, std::nullopt},
      {{"--port", "1", "--port", "2"}, std::nullopt, false, false, 2},
      {{"-c", ""}, "", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& arg : c.args) {
      label += arg + " ";
    }
    CommandLineResult result = parse(c.args);
    // Has to be fatal: std::get below would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<CommandLineOptions>(result)) << label;
    const auto& options = std::get<CommandLineOptions>(result);
    EXPECT_EQ(options.config, c.config) << label;
    EXPECT_EQ(options.verbose, c.verbose) << label;
    EXPECT_EQ(options.no_window, c.no_window) << label;
    EXPECT_EQ(options.port, c.port) << label;
  }
}

// After "--" getopt takes nothing more as an option, so the -v in the row "one -- -v" is reported
// as a plain argument.
TEST(CommandLine, BadCommandLinesEndWithStatusTwoAndNameTheProblem) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"extra"}, "unrecognized arguments: extra"},
      // Named in their order, whatever options stand between or after them.
      {{"extra", "-v"}, "unrecognized arguments: extra"},
      {{"one", "--no-window", "two", "--port", "1"}, "unrecognized arguments: one two"},
      {{"one", "--", "-v"}, "unrecognized arguments: one -v"},
      {{"-c"}, "argument -c: expected one argument"},
      {{"--config"}, "argument --config: expected one argument"},
      {{"--port", "abc"}, "argument --port: invalid int value: 'abc'"},
      {{"--port", "80.0"}, "argument --port: invalid int value: '80.0'"},
      {{"--port", "8__0"}, "argument --port: invalid int value: '8__0'"},
      {{"--help=yes"}, "unrecognized arguments: --help=yes"},
  };
  for (const auto& c : cases) {
    CommandLineResult result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << c.args[0];
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, 2) << c.args[0];
    EXPECT_EQ(exit.text.rfind("usage: zarvo-desktop", 0), 0u) << exit.text;
    // The line feed is part of the searched text, so a message that runs on after the expected
    // problem fails as well.
    EXPECT_NE(exit.text.find("zarvo-desktop: error: " + c.problem + "\n"), std::string::npos)
        << exit.text;
  }
}

TEST(CommandLine, HelpWinsAndNamesTheOptions) {
  // The parser returns at the first help option, so in the last row the invalid port "x" is never
  // converted.
  for (const auto& args : {std::vector<std::string>{"-h"}, {"--help"}, {"--he", "--port", "x"}}) {
    CommandLineResult result = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << args[0];
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, 0);
    for (const char* part : {"ZARVO Desktop", "-c CONFIG", "--config", "--verbose", "--no-window",
                             "--port PORT"}) {
      EXPECT_NE(exit.text.find(part), std::string::npos) << part;
    }
  }
}

}  // namespace
}  // namespace zarvo
