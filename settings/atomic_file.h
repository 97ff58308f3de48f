// Replacing a file's whole content so that readers see the old or the new
// content, never a part.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarvo {

// Writes `bytes` to a temporary file in the target's folder (created with
// missing parents, mode 0700), flushes it to disk and renames it over the
// target. A symbolic link at `path` is followed, so the file it names is
// replaced. An existing file keeps its mode; a new one gets `new_file_mode`.
// On failure the temporary file is removed and the target is untouched.
// Throws SettingsError "cannot write <path>: <cause>".
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             unsigned new_file_mode = 0600);

// Removes the temporary files that replacements of `path` left behind when
// the program was killed in the middle (".<name>.XXXXXX" beside it), once
// they are older than `min_age`, so a replacement still running elsewhere
// keeps its file. Returns how many were removed; failures are ignored.
int remove_stale_temp_files(const std::filesystem::path& path,
                            std::chrono::seconds min_age = std::chrono::minutes(1));

// For the platform files (atomic_file_posix.cc, _windows.cc): the temporary
// files' names, ".<name>.XXXXXX" beside the target, six letters from a fixed
// set.
inline constexpr std::string_view kTempSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr size_t kTempSuffixLength = 6;

// ".<name>.", the temporary files' common start.
std::string temp_prefix(const std::filesystem::path& target);

// `path` with its symbolic links followed (at most 40), so that a link to
// the file has the file replaced, not the link.
std::filesystem::path follow_links(std::filesystem::path path);

}  // namespace zarvo
