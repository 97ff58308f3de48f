// Every process of /proc: its times and resident size from stat, its storage
// I/O from io (readable for the processes of the same user, all of them for
// root), its owner from the folder's owner.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <array>

#include "collectors/host_linux_files.h"
#include "collectors/host_metrics_source.h"
#include "collectors/host_snapshot_linux.h"

namespace zarvo {

namespace {

namespace fs = std::filesystem;

// Fields of /proc/PID/stat after the name's closing parenthesis, counted from
// the state (field 3) as 0.
constexpr size_t kUtime = 11;
constexpr size_t kStime = 12;
constexpr size_t kRss = 21;

std::string user_name(uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The read_bytes and write_bytes lines of /proc/PID/io.
void read_io(const fs::path& file, ProcessCounters& process) {
  std::optional<std::string> text;
  try {
    text = read_optional_file(file);
  } catch (const OsError&) {
    return;  // another user's process
  }
  const std::string content = text.value_or("");
  std::string_view rest = content;
  for (std::string_view line; next_line(rest, line);) {
    std::array<std::string_view, 2> fields;
    if (split_fields(line, fields) != 2) {
      continue;
    }
    if (fields[0] == "read_bytes:") {
      process.read_bytes = parse_u64(fields[1]);
    } else if (fields[0] == "write_bytes:") {
      process.write_bytes = parse_u64(fields[1]);
    }
  }
}

}  // namespace

std::vector<std::string> LinuxHostSnapshot::command_arguments(int64_t pid) {
  std::vector<std::string> arguments;
  std::optional<std::string> text;
  try {
    text = read_optional_file(m_root / "proc" / std::to_string(pid) / "cmdline");
  } catch (const OsError&) {
    return arguments;
  }
  // Arguments each ended by a NUL; a kernel thread has none.
  const std::string content = text.value_or("");
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return arguments;
}

std::vector<ProcessCounters> LinuxHostSnapshot::processes() {
  std::vector<ProcessCounters> processes;
  const fs::path proc = m_root / "proc";
  DIR* const dir = ::opendir(proc.c_str());
  if (dir == nullptr) {
    return processes;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<uint64_t> pid = parse_u64(entry->d_name);
    if (!pid) {
      continue;
    }
    const fs::path folder = proc / entry->d_name;
    std::optional<std::string> stat;
    try {
      stat = read_optional_file(folder / "stat");
    } catch (const OsError&) {
      continue;  // ended between the listing and the read
    }
    // "PID (name) S ...": the name may hold blanks and parentheses.
    const size_t open = stat ? stat->find('(') : std::string::npos;
    const size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    std::array<std::string_view, kRss + 1> fields;
    if (split_fields(std::string_view(*stat).substr(close + 1), fields) < fields.size()) {
      continue;
    }
    struct stat owner {};
    if (::stat(folder.c_str(), &owner) != 0) {
      continue;
    }
    ProcessCounters process{.pid = static_cast<int64_t>(*pid),
                            .name = stat->substr(open + 1, close - open - 1),
                            .uid = owner.st_uid};
    const double ticks = static_cast<double>(parse_u64(fields[kUtime]).value_or(0) +
                                             parse_u64(fields[kStime]).value_or(0));
    process.cpu_seconds = ticks / m_ticks_per_second;
    process.rss_bytes = parse_u64(fields[kRss]).value_or(0) * m_page_bytes;
    read_io(folder / "io", process);
    auto known = m_user_names.find(process.uid);
    if (known == m_user_names.end()) {
      known = m_user_names.emplace(process.uid, user_name(process.uid)).first;
    }
    process.user = known->second;
    processes.push_back(std::move(process));
  }
  ::closedir(dir);
  return processes;
}

}  // namespace zarvo
