// The command line parser on arguments split at NUL bytes: it ends with
// options or with an exit whose status and text fit each other, and an option
// value it keeps comes from the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvo;
  std::vector<std::string> args{"zarvo-desktop"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const CommandLineResult result = parse_command_line(args);
  if (const auto* exit = std::get_if<CommandLineExit>(&result)) {
    fuzz::check(exit->text.starts_with("usage: zarvo-desktop "), "exits show the usage",
                exit->text);
    fuzz::check(exit->status == 0 ? exit->text.find("options:") != std::string::npos
                                  : exit->status == 2 && exit->text.find("error: ") !=
                                                             std::string::npos,
                "help exits 0, errors exit 2", exit->text);
    return 0;
  }
  const auto& options = std::get<CommandLineOptions>(result);
  if (options.config) {
    bool given = false;
    for (const std::string& arg : args) {
      given = given || arg.ends_with(*options.config);
    }
    fuzz::check(given, "the settings file named is one of the arguments", *options.config);
  }
  return 0;
}
