/*
 * Finds the real file behind a path and clears away temporary files left beside it. The writers
 * use follow_links to pick their target and temp_prefix to name their file;
 * remove_stale_temp_files recognises leftovers by the same prefix, suffix length and letters, so
 * these must change together.
 */
#include "settings/atomic_file.h"

#include <system_error>


namespace zarvo {
namespace {

// Ends the walk when links form a circle.
constexpr int kMaxLinkHops = 40;

bool is_temp_name_of(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + kTempSuffixLength && name.starts_with(prefix) &&
         name.find_first_not_of(kTempSuffixLetters, prefix.size()) == std::string::npos;
}

}  // namespace

std::string temp_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

std::filesystem::path follow_links(std::filesystem::path path) {
  std::error_code error;
  for (int hop = 0; hop < kMaxLinkHops && std::filesystem::is_symlink(path, error); ++hop) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) {
      break;
    }
    // A relative link counts from the folder that holds it, not from the working directory.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

int remove_stale_temp_files(const std::filesystem::path& path, std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  const std::string prefix = temp_prefix(path);
  const auto now = fs::file_time_type::clock::now();
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code ignored;
    // The name is tested first, so unrelated files are not queried.
    if (!is_temp_name_of(entry.path().filename().string(), prefix) ||
        !entry.is_regular_file(ignored) || now - entry.last_write_time(ignored) < min_age) {
      continue;
    }
    if (fs::remove(entry.path(), ignored)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace zarvo
