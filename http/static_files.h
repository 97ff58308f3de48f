// Files from the resource directory: how a request target names one, and the
// answer for a GET or HEAD that no route takes.
#pragma once

#include <ctime>
#include <filesystem>
#include <string_view>

#include "http/http_message.h"

namespace zarvo {

// The path under `resource_dir` that `target` names. The target is cut at its
// first "?" and then its first "#", percent-decoded, read as UTF-8 and split
// at "/"; empty segments, "." and "..", and segments holding "\", ":" or NUL
// are dropped; the rest is joined under `resource_dir` (which itself is meant
// when nothing is left). Purely textual: symbolic links are judged by
// serve_static.
std::filesystem::path translate_path(std::string_view target,
                                     const std::filesystem::path& resource_dir);

// The registered media type for the file's extension, in any letter case;
// application/octet-stream for an unknown or missing extension.
std::string_view media_type_for(const std::filesystem::path& file);

// The answer for `target` by the static-file rule. A folder whose target path
// lacks its final "/" is redirected (301) to the target with it; otherwise its
// index.html, else index.htm, else a listing of its entries is answered. A
// file is answered with its bytes; anything missing, unreadable, not a plain
// file or folder, or reached through a symbolic link that leads outside
// `resource_dir` gets 404. Without `with_body` (HEAD) the headers are the same
// and the body is left out.
HttpResponse serve_static(std::string_view target, const std::filesystem::path& resource_dir,
                          bool with_body, std::time_t now);

}  // namespace zarvo
