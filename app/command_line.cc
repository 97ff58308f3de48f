#include "app/command_line.h"

#include <getopt.h>

#include "common/mutex.h"
#include "common/number_text.h"

namespace zarvo {

namespace {

constexpr const char* kUsage = "usage: zarvo-desktop [-h] [-c CONFIG] [-v] [--no-window] [--port PORT]\n";

constexpr const char* kHelp =
    "\n"
    "ZARVO Desktop\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  -c CONFIG, --config CONFIG\n"
    "                        settings file to start from\n"
    "  -v, --verbose         log at DEBUG level\n"
    "  --no-window           run headless: no window and no browser\n"
    "  --port PORT           dashboard port on 127.0.0.1 (0 picks a free port;\n"
    "                        default: the dashboard_port setting, else 0)\n";

enum LongOnly { kNoWindow = 1000, kPort };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},      {"config", required_argument, nullptr, 'c'},
    {"verbose", no_argument, nullptr, 'v'},   {"no-window", no_argument, nullptr, kNoWindow},
    {"port", required_argument, nullptr, kPort}, {nullptr, 0, nullptr, 0},
};

CommandLineExit usage_error(const std::string& problem) {
  return {2, std::string(kUsage) + "zarvo-desktop: error: " + problem + "\n"};
}

// Names the option getopt stopped at, for the error line.
std::string offending_option(const std::vector<std::string>& args, int index) {
  if (index >= 1 && static_cast<size_t>(index) <= args.size()) {
    return args[index - 1];
  }
  return "?";
}

}  // namespace

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
  // getopt_long does the prefix matching and the option grouping we want;
  // it keeps global state, so calls are serialised and reset it first.
  static Mutex getopt_mutex;
  MutexLock lock(getopt_mutex);

  std::vector<std::string> storage = args.empty() ? std::vector<std::string>{"zarvo-desktop"} : args;
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  CommandLineOptions options;
  optind = 0;  // full re-initialisation in glibc
  opterr = 0;
  while (true) {
    const int code = getopt_long(argc, argv.data(), ":hc:v", kLongOptions, nullptr);
    if (code == -1) {
      break;
    }
    switch (code) {
      case 'h':
        return CommandLineExit{0, std::string(kUsage) + kHelp};
      case 'c':
        options.config = optarg;
        break;
      case 'v':
        options.verbose = true;
        break;
      case kNoWindow:
        options.no_window = true;
        break;
      case kPort: {
        std::optional<int64_t> port = parse_integer_text(optarg);
        if (!port) {
          return usage_error(std::string("argument --port: invalid int value: '") + optarg + "'");
        }
        options.port = *port;
        break;
      }
      case ':': {
        const std::string offending = offending_option(storage, optind);
        // The BSD getopt_long of MinGW also answers ':' for a value given to
        // an option that takes none ("--help=yes"), which glibc's answers
        // with '?': a value is there, so nothing is missing.
        if (offending.rfind("--", 0) == 0 && offending.find('=') != std::string::npos) {
          return usage_error("unrecognized arguments: " + offending);
        }
        return usage_error("argument " + offending + ": expected one argument");
      }
      default: {
        const std::string offending = offending_option(storage, optind);
        if (offending.rfind("--", 0) != 0 && optopt > 0 && optopt < 128) {
          return usage_error(std::string("unrecognized arguments: -") + static_cast<char>(optopt));
        }
        return usage_error("unrecognized arguments: " + offending);
      }
    }
  }
  if (optind < argc) {
    // getopt_long has moved the options before the other arguments in argv
    // (not in storage), which now stand from optind on, in their own order.
    std::string rest;
    for (int i = optind; i < argc; ++i) {
      rest += (rest.empty() ? "" : " ") + std::string(argv[static_cast<size_t>(i)]);
    }
    return usage_error("unrecognized arguments: " + rest);
  }
  return options;
}

}  // namespace zarvo
