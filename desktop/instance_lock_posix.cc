// POSIX: flock on the file. The lock belongs to the open file, which the
// system closes when the process ends, killed or not.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "desktop/instance_lock.h"

namespace zarvo {

namespace {

std::runtime_error lock_failure(const char* what, const std::filesystem::path& path, int error) {
  return std::runtime_error(std::string("cannot ") + what + " the instance lock " + path.string() +
                            ": " + std::strerror(error));
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::filesystem::path& path) {
  std::error_code ignored;  // a folder that cannot be made shows in the open's error
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw lock_failure("open", path, errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return nullptr;
    }
    throw lock_failure("lock", path, error);
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(path, fd));
}

InstanceLock::InstanceLock(std::filesystem::path path, intptr_t handle)
    : m_path(std::move(path)), m_handle(handle) {}

InstanceLock::~InstanceLock() { ::close(static_cast<int>(m_handle)); }

void InstanceLock::record(uint16_t port) {
  const int fd = static_cast<int>(m_handle);
  const std::string text = instance_record_text({port, static_cast<int64_t>(::getpid())});
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw lock_failure("write", m_path, errno);
  }
}

}  // namespace zarvo
