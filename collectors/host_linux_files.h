// Reading the kernel's small text files under /proc and /sys.
//
// Written by hand because they must be read whole in one pass (their size is
// reported as 0) and failures must name the file and the errno cause.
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
