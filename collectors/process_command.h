// A process's command line as the dashboard may show it: secrets taken out, cut.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarvo {

// The arguments joined by blanks, at most `max_code_points` long (cut with
// "…"), valid UTF-8. An argument that looks like a secret loses its value,
// shown as "***": "--password=x", "token=x", "--api-key x" (a secret-named
// flag's next argument). Names are
// secret-looking when one of their words (split at '-', '_' and '.') is
// password, passwd, pass, pwd, secret, token, key, apikey, auth, credential,
// credentials or cookie, in any case. Passwords of addresses
// ("https://user:pw@host") are masked too. `max_code_points` is at least 1.
std::string shown_command(std::span<const std::string> arguments, size_t max_code_points);

// How long a command the dashboard shows.
inline constexpr size_t kShownCommandCodePoints = 200;

struct ProcessCounters;

// The shown commands of the processes measured lately, so that each is read
// and cleaned once while its process keeps its pid and name (a program that
// rewrites its own arguments later shows the first ones). Not thread-safe.
class ShownCommands {
 public:
  using Arguments = std::function<std::vector<std::string>(int64_t pid)>;

  explicit ShownCommands(Arguments arguments) : m_arguments(std::move(arguments)) {}

  const std::string& of(const ProcessCounters& process);
  // Forgets the processes that are not among `alive`.
  void keep_only(const std::vector<ProcessCounters>& alive);

 private:
  struct Shown {
    std::string name;
    std::string command;
  };

  Arguments m_arguments;
  std::unordered_map<int64_t, Shown> m_shown;  // by pid
};

}  // namespace zarvo
