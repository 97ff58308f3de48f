// Replacing a file's whole content so that readers see the old or the new
// content, never a part.
#pragma once

#include <chrono>
#include <filesystem>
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

}  // namespace zarvo
