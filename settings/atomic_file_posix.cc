// Replacing a file on POSIX systems: mkostemp beside it, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/atomic_file.h"
#include "settings/settings_paths.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

// The temporary file: removed again unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    // The same folder as the target, because rename() cannot move a file from one file system to
    // another.
    m_name = (target.parent_path() / (temp_prefix(target) + "XXXXXX")).string();
    // mkostemp writes the chosen letters over the X's in m_name, so the name is the real one from
    // here on.
    m_fd = mkostemp(m_name.data(), O_CLOEXEC);
    // Kept apart from m_fd, which finish() resets: a closed file that was never renamed must still
    // be unlinked.
    m_created = m_fd >= 0;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    if (m_created && !m_committed) {
      ::unlink(m_name.c_str());
    }
  }

  bool opened() const { return m_fd >= 0; }

  // Returns 0, or the errno of the failing step.
  int write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      // write() may take only part: if 4 of 10 bytes are written, the loop goes on with the other
      // 6.
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
  }

  int finish(mode_t mode) {
    // mkostemp creates the file with mode 0600, so the wanted mode is set here. The fsync has to
    // come before the rename, or a crash could leave the new name on incomplete content.
    if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0) {
      return errno;
    }
    const int fd = m_fd;
    // Cleared before close(), so the destructor does not close the same number again, even when
    // close() fails.
    m_fd = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

  int rename_to(const std::filesystem::path& target) {
    if (::rename(m_name.c_str(), target.c_str()) != 0) {
      return errno;
    }
    m_committed = true;
    return 0;
  }

 private:
  std::string m_name;
  int m_fd = -1;
  bool m_created = false;
  bool m_committed = false;
};

void sync_folder(const std::filesystem::path& folder) {
  // Best effort: makes the rename itself durable; the file is whole either way.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             unsigned new_file_mode) {
  const auto fail = [&path](int error) {
    throw SettingsError("cannot write " + path.string() + ": " + std::strerror(error));
  };
  std::filesystem::path target = follow_links(path);
  if (target.parent_path().empty()) {
    target = std::filesystem::path(".") / target;
  }
  create_private_folders(target.parent_path());

  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      fail(EISDIR);
    }
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type.
    mode = existing.st_mode & 07777;
  }

  // Each fail() below throws, and unwinding runs the destructor, which removes the file.
  TempFile temp(target);
  if (!temp.opened()) {
    fail(errno);
  }
  if (int error = temp.write_all(bytes); error != 0) {
    fail(error);
  }
  if (int error = temp.finish(mode); error != 0) {
    fail(error);
  }
  if (int error = temp.rename_to(target); error != 0) {
    fail(error);
  }
  sync_folder(target.parent_path());
}

}  // namespace zarvo
