// Where the window saves a download: the user's Downloads folder (the XDG
// user directories' XDG_DOWNLOAD_DIR, else ~/Downloads when it exists, else
// the home folder) under the name the page suggested, or the first free
// variant of it ("name (1).csv", "name (2).csv", ...), so that no file is
// ever overwritten. Pure but for looking at which files exist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The download folder that the text of user-dirs.dirs names for `home`
// (`XDG_DOWNLOAD_DIR="$HOME/Downloads"` or an absolute path), if any.
std::optional<std::filesystem::path> download_dir_of_user_dirs(std::string_view user_dirs,
                                                               const std::filesystem::path& home);

// The folder: what `user_dirs` names, when it is a folder; else home/Downloads
// when that is one; else home.
std::filesystem::path download_folder(const std::filesystem::path& home,
                                      std::optional<std::string_view> user_dirs);

// A file name safe to create in a folder from what a page suggests: its last
// path part, without control characters; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The first path in `folder` for `name` that names nothing yet.
std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace zarvo
