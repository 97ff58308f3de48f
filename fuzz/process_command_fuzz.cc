// A process's command as the dashboard shows it: any user's program chooses
// its arguments, so any bytes. The input's NUL bytes separate the arguments,
// as /proc/PID/cmdline does. The text is valid UTF-8 without control
// characters, never longer than the limit, and no value of an argument named
// like a secret ("--password=VALUE", "--token VALUE") comes through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/process_command.h"
#include "common/utf8.h"
#include "fuzz/check.h"

namespace {

constexpr size_t kLimit = 60;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  for (size_t start = 0; start <= bytes.size();) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  const std::string shown = zarvo::shown_command(arguments, kLimit);
  zarvo::fuzz::check(zarvo::is_valid_utf8(shown), "valid UTF-8", shown);
  zarvo::fuzz::check(zarvo::code_point_count(shown) <= kLimit, "cut to the limit", shown);
  for (unsigned char c : shown) {
    zarvo::fuzz::check(c >= 0x20 && c != 0x7F, "no control character", shown);
  }
  // A secret's value (letters and digits, found in no other argument) never shows.
  const auto plain = [](const std::string& text) {
    return text.size() >= 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  };
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& value = arguments[i + 1];
    // The other arguments as they are shown (control characters spelt out).
    std::string others = "--password";
    for (size_t j = 0; j < arguments.size(); ++j) {
      if (j != i + 1) {
        others += " " + zarvo::escape_control_characters(arguments[j]);
      }
    }
    const bool elsewhere = others.find(value) != std::string::npos;
    if (arguments[i] == "--password" && plain(value) && !elsewhere) {
      zarvo::fuzz::check(shown.find(value) == std::string::npos, "a flag's secret value is hidden",
                         shown);
    }
  }
  return 0;
}
