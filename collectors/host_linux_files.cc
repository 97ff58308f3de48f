/*
 * Reads small kernel files and folders and cuts their text into lines, fields and numbers. The
 * free functions open, read and close a path in one call, while a KeptFile holds its descriptor
 * and reads from offset 0 again each round into a buffer the caller lends. The text helpers return
 * views into that text, so the buffer must stay untouched while they are in use. Failures travel
 * as errno values inside and become exceptions, or nullopt for a missing file, at the outer calls.
 */
#include "collectors/host_linux_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "collectors/host_metrics_source.h"

namespace zarvo {

namespace {

// Reads the whole file; on failure returns the errno and leaves `out` partial.
int read_whole(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // Straight into the string; most of these files fit the first 4 KiB.
  constexpr size_t kChunk = 4096;
  size_t size = out.size();
  int error = 0;
  for (;;) {
    out.resize(size + kChunk);
    const ssize_t count = ::read(fd, out.data() + size, kChunk);
    if (count > 0) {
      // A short read is not taken for the end here; only a read of 0 bytes ends the loop, so files
      // delivered in pieces come out complete.
      size += static_cast<size_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      // Kept in a local because the close() below may change errno.
      error = errno;
      break;
    }
  }
  // Cuts off the unused part of the last chunk, after a failure too.
  out.resize(size);
  ::close(fd);
  return error;
}

std::string describe(const std::filesystem::path& path, int error) {
  return "cannot read " + path.string() + ": " + std::generic_category().message(error);
}

// from_chars skips no white space and takes no plus sign, and the check of ptr refuses anything
// after the digits: "42" parses, while " 42", "42 kB" and a value too large for Number give
// nullopt. For an unsigned Number "-1" is refused as well.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The first read's room: every file the samplers read every round fits.
constexpr size_t kFirstBufferBytes = 16384;

}  // namespace

KeptFile::KeptFile(std::filesystem::path path, Kind kind) : m_path(std::move(path)), m_kind(kind) {}

// Only ENOENT and ENOTDIR mark the file absent for good. After another failure, such as EACCES,
// the object merely has no descriptor, and read() tries the open again.
KeptFile KeptFile::open_if_exists(std::filesystem::path path, Kind kind) {
  KeptFile file(std::move(path), kind);
  file.m_fd = open_for_reading(file.m_path);
  // errno is still that of the open: nothing between the two lines makes a system call.
  file.m_absent = file.m_fd < 0 && (errno == ENOENT || errno == ENOTDIR);
  file.m_opened = file.m_fd >= 0;
  return file;
}

KeptFile::~KeptFile() { close(); }

// The source gives up its descriptor (-1), so that its destructor does not close the one now held
// here.
KeptFile::KeptFile(KeptFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_kind(other.m_kind),
      m_fd(std::exchange(other.m_fd, -1)),
      m_absent(other.m_absent),
      m_opened(other.m_opened),
      m_gone(other.m_gone) {}

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &other) {
    close();
    m_path = std::move(other.m_path);
    m_kind = other.m_kind;
    m_fd = std::exchange(other.m_fd, -1);
    m_absent = other.m_absent;
    m_opened = other.m_opened;
    m_gone = other.m_gone;
  }
  return *this;
}

void KeptFile::close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

// Opens the file if no descriptor is held, then fills `buffer` from offset 0 until the end its
// Kind defines. `text` is set only on success, so callers must look at the result first.
int KeptFile::read(std::vector<char>& buffer, std::string_view& text) {
  if (m_absent) {
    return ENOENT;
  }
  if (m_fd < 0) {
    m_fd = open_for_reading(m_path);
    if (m_fd < 0) {
      const int error = errno;
      // A file that was never opened is merely missing, not gone. Once set, m_gone stays set even
      // if a later read succeeds.
      m_gone = m_gone || (m_opened && is_gone(error));
      return error;
    }
  }
  m_opened = true;
  if (buffer.size() < kFirstBufferBytes) {
    buffer.resize(kFirstBufferBytes);
  }
  size_t size = 0;
  for (;;) {
    // Doubling (16384, then 32768) keeps `room` above 0, so a count of 0 can only mean the end of
    // the file.
    if (size == buffer.size()) {
      buffer.resize(buffer.size() * 2);
    }
    const size_t room = buffer.size() - size;
    // The explicit offset leaves the descriptor's own position alone, so the next round starts at
    // 0 without a seek.
    const ssize_t count =
        ::pread(m_fd, buffer.data() + size, room, static_cast<off_t>(size));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      m_gone = m_gone || is_gone(error);
      // Dropping the descriptor makes the next read open the path anew; `error` was saved first
      // because closing may change errno.
      close();
      return error;
    }
    size += static_cast<size_t>(count);
    // A whole file of 5000 bytes ends after one pread into 16384 bytes of room. One that fills its
    // room exactly needs another read, as does a file in pieces, whose end is a read of 0.
    if (count == 0 || (m_kind == Kind::whole && static_cast<size_t>(count) < room)) {
      break;
    }
  }
  text = std::string_view(buffer.data(), size);
  return 0;
}

std::string_view KeptFile::read_or_throw(std::vector<char>& buffer) {
  std::string_view text;
  if (const int error = read(buffer, text); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot read " + m_path.string());
  }
  return text;
}

std::optional<std::string_view> KeptFile::read_optional(std::vector<char>& buffer) {
  std::string_view text;
  const int error = read(buffer, text);
  // Narrower than is_gone: ENODEV from an unplugged device throws below, but read() has set m_gone
  // by then, so a caller that catches the error can ask gone().
  if (error == ENOENT || error == ENOTDIR) {
    return std::nullopt;
  }
  if (error != 0) {
    throw OsError(describe(m_path, error));
  }
  return text;
}

std::optional<std::string_view> KeptFile::read_optional_value(std::vector<char>& buffer) {
  const std::optional<std::string_view> text = read_optional(buffer);
  // Trimming only narrows the view; it still points into `buffer`.
  return text ? std::optional(trimmed(*text)) : std::nullopt;
}

bool is_gone(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO;
}

std::string_view trimmed(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_blank(text[first])) {
    ++first;
  }
  // Stopping at `first` makes a text of nothing but blanks come out empty.
  while (last > first && is_blank(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}

std::string read_file(const std::filesystem::path& path) {
  std::string text;
  if (const int error = read_whole(path, text); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
  }
  return text;
}

std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  std::string text;
  const int error = read_whole(path, text);
  if (error == ENOENT || error == ENOTDIR) {
    return std::nullopt;
  }
  if (error != 0) {
    throw OsError(describe(path, error));
  }
  return text;
}

std::optional<std::string> read_optional_value(const std::filesystem::path& path) {
  const std::optional<std::string> text = read_optional_file(path);
  if (!text) {
    return std::nullopt;
  }
  return std::string(trimmed(*text));
}

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_number<uint64_t>(text); }

std::optional<int64_t> parse_i64(std::string_view text) { return parse_number<int64_t>(text); }

// "a\n\nb\n" gives "a", "" and "b": an empty line in the middle counts, the final line feed adds
// none.
bool next_line(std::string_view& text, std::string_view& line) {
  if (text.empty()) {
    return false;
  }
  const size_t end = text.find('\n');
  line = text.substr(0, end);
  // A last line without a line feed needs its own case: npos + 1 wraps to 0 and would hand out the
  // same text for ever.
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return true;
}

size_t split_fields(std::string_view line, std::span<std::string_view> fields) {
  size_t count = 0;
  size_t pos = 0;
  // Stops once `fields` is full and leaves the rest of the line unscanned, so a full result does
  // not say whether more fields follow.
  while (count < fields.size()) {
    while (pos < line.size() && is_blank(line[pos])) {
      ++pos;
    }
    const size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) {
      ++pos;
    }
    // No progress means the end of the line, so trailing blanks add no empty field.
    if (pos == start) {
      break;
    }
    fields[count++] = line.substr(start, pos - start);
  }
  return count;
}

// opendir rather than directory_iterator: it spares two fcntl() calls per folder,
// and a sample lists these folders every time.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {};
    }
    throw OsError("cannot list " + folder.string() + ": " + std::generic_category().message(errno));
  }
  std::vector<std::filesystem::path> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each turn because the push_back below may leave a value in it.
    errno = 0;
    const dirent* const entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      // Copies the name into the path, as the next readdir may overwrite the entry.
      entries.push_back(folder / name);
    }
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    throw OsError("cannot list " + folder.string() + ": " + std::generic_category().message(error));
  }
  // readdir promises no order.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::filesystem::path> numbered_entries(const std::filesystem::path& folder,
                                                    std::string_view prefix,
                                                    std::string_view suffix) {
  std::vector<std::pair<uint64_t, std::filesystem::path>> numbered;
  for (std::filesystem::path& entry : list_folder(folder)) {
    const std::string name = entry.filename().string();
    // Demanding at least one character between prefix and suffix also keeps the two from
    // overlapping. With "temp" and "_input", "temp1_input" has 11 characters against 10 and leaves
    // "1".
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view digits =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Names whose middle part is not a plain number are left out without an error.
    if (const std::optional<uint64_t> number = parse_u64(digits)) {
      numbered.emplace_back(*number, std::move(entry));
    }
  }
  // Pairs compare by number first and by path on a tie, so "temp01" and "temp1" still have a fixed
  // order.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::filesystem::path> entries;
  for (auto& [number, entry] : numbered) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace zarvo
