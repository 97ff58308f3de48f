/*
 * Finds where a download goes in two independent halves, folder and file name. download_folder
 * tries the folder parsed from the user-dirs text, then falls back to folders under home.
 * safe_file_name cuts a suggestion down to a bare name, and free_path joins such a name to the
 * folder and numbers it until nothing has that path. Files are only looked at here, not created.
 */
#include "window/download_destination.h"

#include <algorithm>
#include <system_error>

namespace zarvo {

namespace {

constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool is_taken(const std::filesystem::path& path) {
  // symlink_status does not follow links, so a dangling link counts as taken. A failed check also
  // counts as taken unless it reports not found.
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::filesystem::path> download_dir_of_user_dirs(std::string_view user_dirs,
                                                               const std::filesystem::path& home) {
  // Later usable lines replace earlier ones; an unusable line leaves the earlier result standing.
  std::optional<std::filesystem::path> found;
  while (!user_dirs.empty()) {
    const size_t end = std::min(user_dirs.find('\n'), user_dirs.size());
    std::string_view line = user_dirs.substr(0, end);
    // The last line may lack a newline, so the step past it is capped at the text's end; the loop
    // ends once nothing is left.
    user_dirs.remove_prefix(std::min(end + 1, user_dirs.size()));
    const size_t start = line.find_first_not_of(" \t");
    line.remove_prefix(std::min(start, line.size()));
    if (!line.starts_with(kKey)) {
      continue;
    }
    line.remove_prefix(kKey.size());
    if (line.size() < 2 || line.front() != '"' || line.find('"', 1) == std::string_view::npos) {
      continue;
    }
    std::string_view value = line.substr(1, line.find('"', 1) - 1);
    if (value.starts_with("$HOME")) {
      value.remove_prefix(5);
      // $HOME must end there or at a slash: "$HOMEWORK" leaves "WORK" and is skipped.
      if (!value.empty() && value.front() != '/') {
        continue;
      }
      found = value.empty() ? home : home / std::filesystem::path(value.substr(1));
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

std::filesystem::path download_folder(const std::filesystem::path& home,
                                      std::optional<std::string_view> user_dirs) {
  if (user_dirs) {
    if (const auto named = download_dir_of_user_dirs(*user_dirs, home); named && is_folder(*named)) {
      return *named;
    }
  }
  if (is_folder(home / "Downloads")) {
    return home / "Downloads";
  }
  return home;
}

std::string safe_file_name(std::string_view suggested) {
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : suggested) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and get
    // dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      name += c;
    }
  }
  // Tested after the filtering, since removing control characters can itself leave an empty name
  // or "..".
  if (name.empty() || name == "." || name == "..") {
    return "download";
  }
  return name;
}

std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path candidate = folder / name;
  const std::filesystem::path as_path(name);
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (1).gz", and ".bashrc", which
  // has none, becomes ".bashrc (1)".
  const std::string stem = as_path.stem().string();
  const std::string extension = as_path.extension().string();
  for (int n = 1; is_taken(candidate); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

}  // namespace zarvo
