// What tells one file from another at a path, and a file from itself after
// someone else wrote it: the history store compares it before each write to
// what it saw after its own last one, to notice a file deleted, replaced by
// another (mv) or written over (cp) while it is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zarvo {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;   // the inode, or Windows's file index
  uint64_t links = 0;  // hard links: 0 once the file is deleted
  uint64_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, or nullopt when there is none.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace zarvo
