#include "settings/load_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "settings/line_reader.h"
#include "settings/locale_text.h"
#if ZARVO_WITH_YAML
#include "settings/yaml_reader.h"
#endif

namespace zarvo {
namespace {

[[noreturn]] void fail_read(const std::filesystem::path& path, const std::string& cause) {
  throw SettingsError("cannot read " + path.string() + ": " + cause);
}

// The file's bytes, or nullopt when nothing exists at the path. Refuses
// anything but a regular file, so that a FIFO cannot make start-up hang.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::nullopt;
    }
    fail_read(path, std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fail_read(path, std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    fail_read(path, std::strerror(EISDIR));
  }
  if (!S_ISREG(info.st_mode)) {
    fail_read(path, "not a regular file");
  }
  const auto too_large = [&] {
    fail_read(path, "the file is larger than " + std::to_string(kMaxSettingsFileBytes) +
                        " bytes (1 MiB), the most a settings file may hold");
  };
  if (static_cast<uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
    too_large();
  }
  std::string bytes;
  char buffer[8192];
  while (true) {
    if (bytes.size() > kMaxSettingsFileBytes) {
      too_large();  // it grew while being read
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail_read(path, std::strerror(errno));
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

Settings load_config(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file_if_present(path);
  if (!bytes) {
    return {};
  }
  const std::string codeset = locale_codeset();
  const std::optional<std::string> text = codeset_to_utf8(*bytes, codeset);
  if (!text) {
    fail_read(path, codeset_is_utf8(codeset)
                        ? "not valid UTF-8 text"
                        : "not valid text in the locale's encoding " + codeset);
  }
#if ZARVO_WITH_YAML
  try {
    return read_settings_yaml(*text);
  } catch (const SettingsError& error) {
    throw SettingsError("settings file " + path.string() + ": " + error.what());
  }
#else
  return read_settings_lines(*text);
#endif
}

}  // namespace zarvo
