// Reading the kernel's small text files under /proc and /sys.
//
// Written by hand because they must be read whole in one pass (their size is
// reported as 0) and failures must name the file and the errno cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

std::vector<std::string_view> split_lines(std::string_view text);
// Fields separated by blanks and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace zarvo
