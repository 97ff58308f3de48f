// The names of the temporary files that replace a file atomically:
// ".<name>.XXXXXX" beside it, six letters from a fixed set.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zarvo {

inline constexpr std::string_view kTempSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr size_t kTempSuffixLength = 6;

// ".<name>.", the temporary files' common start.
std::string temp_prefix(const std::filesystem::path& target);

// `path` with its symbolic links followed (at most 40), so that a link to
// the file has the file replaced, not the link.
std::filesystem::path follow_links(std::filesystem::path path);

}  // namespace zarvo
