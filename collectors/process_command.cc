#include "collectors/process_command.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "collectors/host_snapshot.h"

#include "common/address_redaction.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr std::string_view kSecretWords[] = {"password", "passwd", "pass",  "pwd",
                                             "secret",   "token",  "key",   "apikey",
                                             "auth",     "credential", "credentials", "cookie"};
constexpr std::string_view kMask = "***";

bool is_secret_name(std::string_view name) {
  while (!name.empty() && name.front() == '-') {
    name.remove_prefix(1);
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("-_.", start);
    if (end == std::string_view::npos) {
      end = name.size();
    }
    const std::string_view word = name.substr(start, end - start);
    if (std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                    [&](std::string_view secret) { return equal_ignoring_case(word, secret); })) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string shown_command(std::span<const std::string> arguments, size_t max_code_points) {
  std::string text;
  bool mask_next = false;
  for (const std::string& argument : arguments) {
    if (!text.empty()) {
      text += ' ';
    }
    const size_t equals = argument.find('=');
    const bool secret_flag =
        argument.starts_with("-") && equals == std::string::npos && is_secret_name(argument);
    if (mask_next) {
      // A value that is itself a secret's flag ("--password --token x") hides the next too.
      text += kMask;
      mask_next = secret_flag;
      continue;
    }
    if (equals != std::string::npos && equals > 0 &&
        is_secret_name(std::string_view(argument).substr(0, equals))) {
      text += argument.substr(0, equals + 1);
      text += kMask;
    } else if (secret_flag) {
      text += argument;
      mask_next = true;
    } else {
      text += redact_address_passwords(argument);
    }
  }
  text = decode_utf8_lossy(escape_control_characters(text));
  if (code_point_count(text) > max_code_points) {
    text = first_code_points(text, max_code_points - 1) + "…";
  }
  return text;
}

const std::string& ShownCommands::of(const ProcessCounters& process) {
  const auto known = m_shown.find(process.pid);
  if (known != m_shown.end() && known->second.name == process.name) {
    return known->second.command;
  }
  Shown& shown = m_shown[process.pid];
  shown = Shown{.name = process.name,
                .command = shown_command(m_arguments(process.pid), kShownCommandCodePoints)};
  return shown.command;
}

void ShownCommands::keep_only(const std::vector<ProcessCounters>& alive) {
  std::unordered_set<int64_t> pids;
  for (const ProcessCounters& process : alive) {
    pids.insert(process.pid);
  }
  std::erase_if(m_shown, [&](const auto& item) { return !pids.contains(item.first); });
}

}  // namespace zarvo
