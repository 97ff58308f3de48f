// Every process of /proc: its times and resident size from stat, its storage
// I/O from io (readable for the processes of the same user, all of them for
// root), its owner from the owner of its files.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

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

int open_process_file(int proc, const std::string& relative) {
  return ::openat(proc, relative.c_str(), O_RDONLY | O_CLOEXEC);
}

// The whole of a small /proc file in one call; a read at offset 0 makes the
// kernel write it anew, so a descriptor kept open gives the figures of now.
// Empty when it cannot be read: the process has ended (the descriptor stays
// bound to it even when its number is used again), or -1 was given.
std::string_view read_process_file(int fd, std::span<char> buffer) {
  if (fd < 0) {
    return {};
  }
  ssize_t count = 0;
  do {
    count = ::pread(fd, buffer.data(), buffer.size(), 0);
  } while (count < 0 && errno == EINTR);
  return count > 0 ? std::string_view(buffer.data(), static_cast<size_t>(count))
                   : std::string_view();
}

void close_files(const ProcessFiles& files) {
  for (const int fd : {files.stat, files.io}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

// How many processes' descriptors may stay open: half of what the soft limit
// leaves above 256 for the rest of the program, two per process.
size_t kept_open_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1024;
  }
  return limit.rlim_cur > 256 ? static_cast<size_t>((limit.rlim_cur - 256) / 4) : 0;
}

// The read_bytes and write_bytes lines of /proc/PID/io.
void parse_io(std::string_view text, ProcessCounters& process) {
  for (std::string_view line; next_line(text, line);) {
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

// Opening a /proc file costs more than reading it: each process's stat and
// io stay open from one measurement to the next (within kept_open_budget),
// and are closed once the process has ended.
std::vector<ProcessCounters> LinuxHostSnapshot::processes() {
  std::vector<ProcessCounters> processes;
  const fs::path proc_path = m_root / "proc";
  DIR* const dir = ::opendir(proc_path.c_str());
  if (dir == nullptr) {
    return processes;
  }
  const int proc = ::dirfd(dir);
  const size_t budget = kept_open_budget();
  ++m_round;
  // /proc/PID/stat is one line of a few hundred bytes; io seven short lines.
  std::array<char, 4096> buffer;
  std::string relative;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<uint64_t> pid = parse_u64(entry->d_name);
    if (!pid) {
      continue;
    }
    auto kept = m_open_files.find(static_cast<int64_t>(*pid));
    std::string_view stat;
    if (kept != m_open_files.end()) {
      stat = read_process_file(kept->second.stat, buffer);
      if (stat.empty()) {  // ended; its number may be another process's now
        close_files(kept->second);
        m_open_files.erase(kept);
        kept = m_open_files.end();
      }
    }
    ProcessFiles files;
    if (kept == m_open_files.end()) {
      relative.assign(entry->d_name).append("/stat");
      files.stat = open_process_file(proc, relative);
      relative.assign(entry->d_name).append("/io");
      files.io = open_process_file(proc, relative);  // -1: another user's
      stat = read_process_file(files.stat, buffer);
      if (!stat.empty() && m_open_files.size() < budget) {
        kept = m_open_files.emplace(static_cast<int64_t>(*pid), files).first;
      }
    } else {
      files = kept->second;
    }
    if (kept != m_open_files.end()) {
      kept->second.round = m_round;
    }
    struct stat owner {};
    const bool owned = files.stat >= 0 && ::fstat(files.stat, &owner) == 0;
    // "PID (name) S ...": the name may hold blanks and parentheses.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    std::array<std::string_view, kRss + 1> fields;
    if (owned && open != std::string_view::npos && close != std::string_view::npos &&
        open < close && split_fields(stat.substr(close + 1), fields) == fields.size()) {
      ProcessCounters process{.pid = static_cast<int64_t>(*pid),
                              .name = std::string(stat.substr(open + 1, close - open - 1)),
                              .uid = owner.st_uid,
                              .user = {},
                              .cpu_seconds = 0,
                              .rss_bytes = 0,
                              .read_bytes = {},
                              .write_bytes = {}};
      const double ticks = static_cast<double>(parse_u64(fields[kUtime]).value_or(0) +
                                               parse_u64(fields[kStime]).value_or(0));
      process.cpu_seconds = ticks / m_ticks_per_second;
      process.rss_bytes = parse_u64(fields[kRss]).value_or(0) * m_page_bytes;
      parse_io(read_process_file(files.io, buffer), process);
      auto known = m_user_names.find(process.uid);
      if (known == m_user_names.end()) {
        known = m_user_names.emplace(process.uid, user_name(process.uid)).first;
      }
      process.user = known->second;
      processes.push_back(std::move(process));
    }
    if (kept == m_open_files.end()) {
      close_files(files);
    }
  }
  ::closedir(dir);
  std::erase_if(m_open_files, [&](const auto& item) {
    if (item.second.round == m_round) {
      return false;
    }
    close_files(item.second);
    return true;
  });
  return processes;
}

LinuxHostSnapshot::~LinuxHostSnapshot() {
  for (const auto& [pid, files] : m_open_files) {
    close_files(files);
  }
}

}  // namespace zarvo
