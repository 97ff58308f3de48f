// One running program per user's settings and data: a lock file in the data
// folder, held with the system's file lock (flock, LockFileEx) for as long as
// the holder runs, with the holder's dashboard port and process id written in
// it. The system drops the lock when the holder ends, however it ends, so the
// file a killed program left is taken over at once by the next start. One file
// per platform (instance_lock_posix.cc, _windows.cc), chosen by CMake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The lock file's name inside the data folder.
inline constexpr const char* kInstanceLockFileName = "instance.lock";

// What the holder writes into the lock file.
struct InstanceRecord {
  uint16_t port = 0;
  int64_t pid = 0;

  bool operator==(const InstanceRecord&) const = default;
};

// "port=8080 pid=1234\n".
std::string instance_record_text(const InstanceRecord& record);
// The record of that text; nullopt for anything else (an empty file, one being
// written, a port of 0 or beyond 65535).
std::optional<InstanceRecord> parse_instance_record(std::string_view text);

// What the file at `path` holds now; nullopt when it is missing, unreadable or
// holds no record.
std::optional<InstanceRecord> read_instance_record(const std::filesystem::path& path);

class InstanceLock {
 public:
  // Takes the lock of the file at `path`, creating the file (readable by its
  // owner only) and its folder. nullptr when another process holds it. Throws
  // std::runtime_error, naming the file and the cause, when the file cannot be
  // opened or locked for any other reason. The descriptor is not inherited by
  // programs this one starts, which would hold the lock after it ended.
  static std::unique_ptr<InstanceLock> try_take(const std::filesystem::path& path);
  ~InstanceLock();  // releases the lock; the file stays for the next start

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Writes the record of this process and `port`, replacing what the file
  // held. Throws std::runtime_error when it cannot be written.
  void record(uint16_t port);

 private:
  InstanceLock(std::filesystem::path path, intptr_t handle);

  std::filesystem::path m_path;
  intptr_t m_handle;  // the descriptor, or the Windows HANDLE
};

}  // namespace zarvo
