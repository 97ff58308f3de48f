/*
 * Fills a FileIdentity from a single stat call, which follows a symbolic link to the file it leads
 * to.
 */
#include <sys/stat.h>

#include "store/file_identity.h"

namespace zarvo {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  // Any failure gives nullopt, a directory that may not be searched as well as a missing file.
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
#ifdef __APPLE__
  const timespec& modified = status.st_mtimespec;
#else
  const timespec& modified = status.st_mtim;
#endif
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<uint64_t>(status.st_nlink), static_cast<uint64_t>(status.st_size),
                      static_cast<int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
}

}  // namespace zarvo
