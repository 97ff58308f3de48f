#include "collectors/host_linux_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "collectors/host_metrics_source.h"

namespace zarvo {

namespace {

// Reads the whole file; on failure returns the errno and leaves `out` partial.
int read_whole(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      out.append(buffer, static_cast<size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  return error;
}

std::string describe(const std::filesystem::path& path, int error) {
  return "cannot read " + path.string() + ": " + std::generic_category().message(error);
}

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

}  // namespace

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
  std::optional<std::string> text = read_optional_file(path);
  if (!text) {
    return std::nullopt;
  }
  size_t first = 0;
  size_t last = text->size();
  while (first < last && is_blank((*text)[first])) {
    ++first;
  }
  while (last > first && is_blank((*text)[last - 1])) {
    --last;
  }
  return text->substr(first, last - first);
}

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_number<uint64_t>(text); }

std::optional<int64_t> parse_i64(std::string_view text) { return parse_number<int64_t>(text); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_blank(line[pos])) {
      ++pos;
    }
    const size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) {
      ++pos;
    }
    if (pos > start) {
      fields.push_back(line.substr(start, pos - start));
    }
  }
  return fields;
}

}  // namespace zarvo
