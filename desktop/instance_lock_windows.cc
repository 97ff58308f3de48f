// Windows: LockFileEx on a range far beyond the record, so that the record
// itself stays readable by the start that finds the lock taken (a locked
// range cannot be read by others). The system drops the lock when the
// handle's process ends, killed or not.
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "common/windows_text.h"
#include "desktop/instance_lock.h"

namespace zarvo {

namespace {

constexpr DWORD kLockedOffsetHigh = 1;  // the byte at 4 GiB, never written
constexpr DWORD kLockedLength = 1;

std::runtime_error lock_failure(const char* what, const std::filesystem::path& path, DWORD error) {
  return std::runtime_error(std::string("cannot ") + what + " the instance lock " +
                            to_utf8(path.native()) + ": " + windows_error_text(error));
}

OVERLAPPED locked_range() {
  OVERLAPPED range{};
  range.OffsetHigh = kLockedOffsetHigh;
  return range;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::filesystem::path& path) {
  std::error_code ignored;  // a folder that cannot be made shows in the open's error
  std::filesystem::create_directories(path.parent_path(), ignored);
  // Not inheritable (no SECURITY_ATTRIBUTES): a program this one starts does not hold it.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw lock_failure("open", path, GetLastError());
  }
  OVERLAPPED range = locked_range();
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedLength, 0,
                  &range)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return nullptr;
    }
    throw lock_failure("lock", path, error);
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(path, reinterpret_cast<intptr_t>(file)));
}

InstanceLock::InstanceLock(std::filesystem::path path, intptr_t handle)
    : m_path(std::move(path)), m_handle(handle) {}

InstanceLock::~InstanceLock() {
  const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
  OVERLAPPED range = locked_range();
  UnlockFileEx(file, 0, kLockedLength, 0, &range);
  CloseHandle(file);
}

void InstanceLock::record(uint16_t port) {
  const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
  const std::string text =
      instance_record_text({port, static_cast<int64_t>(GetCurrentProcessId())});
  DWORD written = 0;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
      !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    throw lock_failure("write", m_path, GetLastError());
  }
}

}  // namespace zarvo
