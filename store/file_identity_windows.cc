/*
 * Opens the path just long enough to read the file's volume, index, links, size and last write
 * time from the handle.
 */
#include <windows.h>

#include "store/file_identity.h"

namespace zarvo {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Attributes only, sharing everything: the store's own connection keeps
  // the file open.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  // Closed before the result is looked at, so both ways out release the handle.
  CloseHandle(file);
  if (!known) {
    return std::nullopt;
  }
  // Widens before shifting, as a DWORD has only 32 bits: high 1 and low 2 give 4294967298.
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | static_cast<uint64_t>(low);
  };
  // The write time counts steps of 100 ns, hence the factor.
  return FileIdentity{
      info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
      info.nNumberOfLinks, join(info.nFileSizeHigh, info.nFileSizeLow),
      static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                info.ftLastWriteTime.dwLowDateTime)) *
          100};
}

}  // namespace zarvo
