// Reading the settings file with POSIX calls: opened without blocking, so that
// a FIFO is refused rather than waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "settings/settings_file_bytes.h"

namespace zarvo {

std::optional<std::string> read_settings_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is a file, so nothing can exist at the path. Other
    // errors, such as a denied permission, throw.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::nullopt;
    }
    fail_settings_read(path, std::strerror(errno));
  }
  // Closes the descriptor on every way out, including the exceptions thrown below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asking the open descriptor, not the path, means that the file checked is the file read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    fail_settings_read(path, std::strerror(errno));
  }
  // Opening a directory for reading succeeds on POSIX systems, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) {
    fail_settings_read(path, std::strerror(EISDIR));
  }
  if (!S_ISREG(info.st_mode)) {
    fail_settings_read(path, "not a regular file");
  }
  const auto too_large = [&] { fail_settings_read(path, settings_file_too_large()); };
  if (static_cast<uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
    too_large();
  }
  std::string bytes;
  char buffer[8192];
  while (true) {
    // Tested before each read, so the text exceeds the limit by at most one buffer, 8192 bytes.
    if (bytes.size() > kMaxSettingsFileBytes) {
      too_large();  // it grew while being read
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before any byte arrived; nothing is lost by trying again.
      if (errno == EINTR) {
        continue;
      }
      fail_settings_read(path, std::strerror(errno));
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace zarvo
