// Reading the settings file on Windows: only a disk file is read, so that a
// pipe or a device name cannot make start-up wait.
#include <windows.h>


#include "common/windows_text.h"
#include "settings/settings_file_bytes.h"

namespace zarvo {
namespace {

// Owns one Windows handle and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // CreateFileW marks failure with INVALID_HANDLE_VALUE, not with null.
    if (m_handle != INVALID_HANDLE_VALUE) {
      CloseHandle(m_handle);
    }
  }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

}  // namespace

std::optional<std::string> read_settings_file_bytes(const std::filesystem::path& path) {
  std::error_code error;
  // CreateFileW with these flags refuses a directory as access denied, which would mislead the
  // user, so directories are caught first.
  if (std::filesystem::is_directory(path, error)) {
    fail_settings_read(path, "Is a directory");  // as the POSIX systems say
  }
  // OPEN_EXISTING keeps a missing file from being created, and the share flags let other programs
  // hold the file open for reading or writing.
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    // The code is read at once, before another Windows call can overwrite it.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    fail_settings_read(path, windows_error_text(code));
  }
  // A pipe reports FILE_TYPE_PIPE and a console FILE_TYPE_CHAR.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    fail_settings_read(path, "not a regular file");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    fail_settings_read(path, windows_error_text(GetLastError()));
  }
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxSettingsFileBytes) {
    fail_settings_read(path, settings_file_too_large());
  }
  std::string bytes;
  char buffer[8192];
  while (true) {
    // Tested before each read, so the text exceeds the limit by at most one buffer.
    if (bytes.size() > kMaxSettingsFileBytes) {
      fail_settings_read(path, settings_file_too_large());  // it grew while being read
    }
    DWORD count = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
      fail_settings_read(path, windows_error_text(GetLastError()));
    }
    // A successful read of 0 bytes marks the end of the file.
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer, count);
  }
}

}  // namespace zarvo
