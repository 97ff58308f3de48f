// Replacing a file on Windows: a new file beside it, flushed, then moved over
// the target with MoveFileEx, which replaces it in one step.
#include <windows.h>

#include <random>
#include <string>

#include "common/windows_text.h"
#include "settings/atomic_file.h"
#include "settings/settings_paths.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

constexpr int kNameAttempts = 100;

std::string random_suffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kTempSuffixLetters.size() - 1);
  std::string suffix;
  for (size_t i = 0; i < kTempSuffixLength; ++i) {
    suffix += kTempSuffixLetters[pick(generator)];
  }
  return suffix;
}

// The temporary file: removed again unless it was moved into place.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      m_path = target.parent_path() / (temp_prefix(target) + random_suffix());
      m_handle = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (m_handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
        break;
      }
    }
    m_error = m_handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close();
    if (m_error == 0 && !m_committed) {
      DeleteFileW(m_path.c_str());
    }
  }

  // 0, or the error code of the failing step.
  DWORD open_error() const { return m_error; }

  DWORD write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(m_handle, bytes.data(), chunk, &written, nullptr)) {
        return GetLastError();
      }
      bytes.remove_prefix(written);
    }
    return 0;
  }

  DWORD finish() {
    const DWORD error = FlushFileBuffers(m_handle) ? 0 : GetLastError();
    close();
    return error;
  }

  DWORD move_to(const std::filesystem::path& target) {
    if (!MoveFileExW(m_path.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return GetLastError();
    }
    m_committed = true;
    return 0;
  }

 private:
  void close() {
    if (m_handle != INVALID_HANDLE_VALUE) {
      CloseHandle(m_handle);
      m_handle = INVALID_HANDLE_VALUE;
    }
  }

  std::filesystem::path m_path;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  DWORD m_error = 0;
  bool m_committed = false;
};

}  // namespace

// Windows has no file modes: the file takes the access rights of its folder,
// which in the user's profile only the user and the system may use.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             unsigned /*new_file_mode*/) {
  const auto fail_because = [&path](const std::string& cause) {
    throw SettingsError("cannot write " + path.string() + ": " + cause);
  };
  const auto fail = [&](DWORD error) {
    fail_because(windows_error_text(error));
  };
  std::filesystem::path target = follow_links(path);
  if (target.parent_path().empty()) {
    target = std::filesystem::path(".") / target;
  }
  create_private_folders(target.parent_path());
  std::error_code ignored;
  if (std::filesystem::is_directory(target, ignored)) {
    fail_because("Is a directory");  // as the POSIX systems say
  }

  TempFile temp(target);
  if (DWORD error = temp.open_error(); error != 0) {
    fail(error);
  }
  if (DWORD error = temp.write_all(bytes); error != 0) {
    fail(error);
  }
  if (DWORD error = temp.finish(); error != 0) {
    fail(error);
  }
  if (DWORD error = temp.move_to(target); error != 0) {
    fail(error);
  }
}

}  // namespace zarvo
