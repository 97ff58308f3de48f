// Reading the kernel's small text files under /proc and /sys.
//
// Written by hand because they must be read whole in one pass (their size is
// reported as 0) and failures must name the file and the errno cause.
// KeptFile keeps one open for a sampler that reads it every round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// The whole file; throws std::system_error naming the file and the cause.
std::string read_file(const std::filesystem::path& path);

// The whole file, or nullopt when it does not exist; any other failure
// throws OsError naming the file and the cause.
std::optional<std::string> read_optional_file(const std::filesystem::path& path);

// As read_optional_file, the content without surrounding white space.
std::optional<std::string> read_optional_value(const std::filesystem::path& path);

// A kernel file kept open between reads. procfs and sysfs write a file's
// content anew for every read from offset 0, so a pread at 0 gives the figures
// of now without the path lookup, open and close of a fresh read. Used by one
// thread at a time (its owner's lock).
class KeptFile {
 public:
  // How to tell the end. The kernel writes some files whole for the first
  // read (a sysfs attribute, /proc/stat, /proc/meminfo): a read shorter than
  // its room is their end. Others come in pieces (a page of /proc/net/dev's
  // lines at a time): read until a read gives nothing.
  enum class Kind { pieces, whole };

  KeptFile() = default;  // no file: reads as one that does not exist
  // Opened at the first read, and again at the read after a failure.
  explicit KeptFile(std::filesystem::path path, Kind kind = Kind::pieces);
  // A file a folder's listing found: opened now; one that does not exist is
  // remembered as absent and not looked for again by this object.
  static KeptFile open_if_exists(std::filesystem::path path, Kind kind);
  ~KeptFile();
  KeptFile(KeptFile&& other) noexcept;
  KeptFile& operator=(KeptFile&& other) noexcept;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // True once a read found that a file which existed has gone (is_gone): its
  // device was unplugged, or the folder it sat in was replaced.
  bool gone() const { return m_gone; }
  const std::filesystem::path& path() const { return m_path; }

  // The whole content, a view into `buffer` (grown as needed, never shrunk)
  // valid until its next use: 0 and `text` set, or the errno of the failure
  // (ENOENT for a file absent at the open). After a failure the file is
  // opened anew at the next read.
  int read(std::vector<char>& buffer, std::string_view& text);

  // As read, throwing std::system_error naming the file and the cause.
  std::string_view read_or_throw(std::vector<char>& buffer);
  // As read; nullopt when the file does not exist (ENOENT, ENOTDIR), any
  // other failure throws OsError naming the file and the cause.
  std::optional<std::string_view> read_optional(std::vector<char>& buffer);
  // As read_optional, the content without surrounding white space.
  std::optional<std::string_view> read_optional_value(std::vector<char>& buffer);

 private:
  void close();

  std::filesystem::path m_path;
  Kind m_kind = Kind::pieces;
  int m_fd = -1;
  bool m_absent = false;
  bool m_opened = false;  // it was there once: a failure to find it now means gone
  bool m_gone = false;
};

// The failures that say a file is not there (or no longer: a device unplugged
// takes its sysfs files along, and their open descriptors answer ENODEV).
bool is_gone(int error);

// `text` without the white space around it.
std::string_view trimmed(std::string_view text);

// A whole unsigned / signed decimal number and nothing else.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);

// Takes the next line (without its line feed) off the front of `text`; false
// once `text` is empty.
bool next_line(std::string_view& text, std::string_view& line);
// Fills `fields` with the first fields of `line` (separated by blanks and tabs)
// and returns how many it found, at most fields.size(). Views into `line`:
// nothing is allocated.
size_t split_fields(std::string_view line, std::span<std::string_view> fields);

// The entries of a folder, sorted by name; none when the folder does not
// exist. Any other failure throws OsError.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// Entries named prefix + decimal number + suffix, ordered by that number
// (hwmon2 before hwmon10).
std::vector<std::filesystem::path> numbered_entries(const std::filesystem::path& folder,
                                                    std::string_view prefix,
                                                    std::string_view suffix);

}  // namespace zarvo
