/*
 * Turns a request target into an answer read from the resource directory. serve_static first has
 * translate_path build a path from the decoded target, then checks with stays_inside that no
 * symbolic link leads out, and only then looks at what the path is. A folder goes to
 * folder_answer, which redirects, serves an index file or builds a listing; a plain file goes to
 * file_or_not_found. Filesystem errors are taken as error codes and end in a 404. The functions
 * share nothing but constant tables.
 */
#include "http/static_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "http/answers.h"

namespace zarvo {

namespace fs = std::filesystem;

namespace {

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are written in lower case without the dot, because media_type_for brings the file's
// extension into that form before comparing. The array size must match the number of rows: a spare
// empty row would match files without an extension and give them an empty type.
constexpr std::array<MediaType, 19> kMediaTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
}};

// The order is the precedence: folder_answer serves the first of these that it can use.
constexpr std::string_view kIndexNames[] = {"index.html", "index.htm"};

// Gives 0 to 15, or -1 for a character that is not a hex digit, which percent_decode uses as its
// test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The target up to its first "?", then up to its first "#".
std::string_view path_part(std::string_view target) {
  // With no "?" or "#", find gives npos and substr keeps the whole text. "/a.txt#f?q" becomes
  // "/a.txt#f" and then "/a.txt".
  target = target.substr(0, target.find('?'));
  return target.substr(0, target.find('#'));
}

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a final "%4" is copied as it is. "%2F" gives 2 * 16
    // + 15 = 47, the "/". Decoded bytes are not looked at again: "%252e" yields "%2e", not a dot.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escapes every byte that may not stand as it is in a URL path.
std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  for (char c : text) {
    // A plain char may be negative for bytes from 0x80 up; as unsigned, 0xC3 is written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || keep.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A refused segment is left out by translate_path while the rest of the path goes on. The length 3
// is given explicitly because a bare literal would end at its NUL and drop that character from the
// set.
bool segment_allowed(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos;
}

// Whether `path`, with every symbolic link resolved, still lies in `root`.
bool stays_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) {
    return false;
  }
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file passes here
  // and gets its 404 from a later check. The root itself must exist.
  const fs::path real_path = fs::weakly_canonical(path, error);
  if (error) {
    return false;
  }
  // Compares whole path components, not characters, so "/srv/res2" does not count as inside
  // "/srv/res". The path is inside when every component of the root was matched; the root itself
  // qualifies.
  return std::mismatch(real_root.begin(), real_root.end(), real_path.begin(), real_path.end())
             .first == real_root.end();
}

// The result has no meaning when error is set, so the caller must check that first. The cast
// brings the file clock's time to the precision that to_time_t accepts.
std::time_t modification_time(const fs::path& path, std::error_code& error) {
  const auto written = fs::last_write_time(path, error);
  const auto system_time = std::chrono::file_clock::to_sys(written);
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(system_time));
}

HttpResponse file_or_not_found(const fs::path& path, bool with_body, std::time_t now) {
  // The file is opened even for a HEAD, so that one which cannot be opened gives 404 there just as
  // it does for a GET. The stream is dropped afterwards when no body is wanted.
  auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
  std::error_code size_error;
  std::error_code time_error;
  const std::uintmax_t size = fs::file_size(path, size_error);
  const std::time_t modified = modification_time(path, time_error);
  if (!stream->is_open() || size_error || time_error) {
    return error_answer(404, with_body, now);
  }
  if (!with_body) {
    stream.reset();
  }
  return file_answer(media_type_for(path), size, modified, std::move(stream), now);
}

struct ListedEntry {
  std::string name;
  bool is_folder = false;
};

std::string listing_page(std::string_view shown_path, std::vector<ListedEntry> entries) {
  // Letter case is ignored, so names that differ in nothing else may come out in either order.
  std::ranges::sort(entries, [](const ListedEntry& a, const ListedEntry& b) {
    return std::ranges::lexicographical_compare(
        a.name, b.name, [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
  });
  const std::string title = html_escape(decode_utf8_lossy(percent_decode(shown_path)));
  std::string page = fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Index of {0}</title>\n"
      "</head>\n<body>\n<h1>Index of {0}</h1>\n<hr>\n<ul>\n",
      title);
  for (const ListedEntry& entry : entries) {
    const std::string suffix = entry.is_folder ? "/" : "";
    // The link is built from the name's own bytes and the visible text from its UTF-8 reading,
    // each with its own escaping: "x&y #b.txt" links to "x%26y%20%23b.txt" and shows as "x&amp;y
    // #b.txt".
    fmt::format_to(std::back_inserter(page), "<li><a href=\"{}{}\">{}{}</a></li>\n",
                   percent_encode(entry.name, "-._~"), suffix,
                   html_escape(decode_utf8_lossy(entry.name)), suffix);
  }
  page += "</ul>\n<hr>\n</body>\n</html>\n";
  return page;
}

HttpResponse folder_answer(std::string_view target, const fs::path& folder,
                           const fs::path& resource_dir, bool with_body, std::time_t now) {
  const std::string_view path = path_part(target);
  if (!path.ends_with('/')) {
    // Relative links in the folder's page only work below a path ending in "/".
    const std::string location = std::string(path) + "/" + std::string(target.substr(path.size()));
    // "%" is among the kept characters so that escapes already in the target are not escaped
    // twice: "/%73ub" becomes "/%73ub/". Bytes not kept, such as spaces and line breaks, are
    // escaped.
    return redirect_answer(percent_encode(location, "-._~!$&'()*+,;=:@/?#%"), now);
  }
  for (std::string_view index_name : kIndexNames) {
    const fs::path index = folder / index_name;
    std::error_code error;
    // serve_static has judged only the folder, and the index file may itself be a link, so it is
    // checked again. One that leads outside is passed over for the next name or the listing.
    if (fs::is_regular_file(index, error) && stays_inside(index, resource_dir)) {
      return file_or_not_found(index, with_body, now);
    }
  }
  std::vector<ListedEntry> entries;
  std::error_code error;
  // The error-code forms are used because plain ++ would throw. A failure part way ends the loop,
  // and the entries gathered so far are given up for a 404.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // An entry whose kind cannot be read is still listed, as a file. A link to a folder counts as
    // a folder.
    std::error_code kind_error;
    entries.push_back({it->path().filename().string(), it->is_directory(kind_error)});
  }
  if (error) {
    return error_answer(404, with_body, now);
  }
  return listing_answer(listing_page(path, std::move(entries)), with_body, now);
}

}  // namespace

fs::path translate_path(std::string_view target, const fs::path& resource_dir) {
  // Decoding comes before splitting, so an escaped slash separates and escaped dots are
  // recognised: "/..%2f..%2fetc%2fpasswd" becomes "/../../etc/passwd", of which "etc/passwd" is
  // left.
  const std::string decoded = decode_utf8_lossy(percent_decode(path_part(target)));
  fs::path path = resource_dir;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment_allowed(segment)) {
      path /= segment;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return path;
}

std::string_view media_type_for(const fs::path& file) {
  // Only the last extension counts, ".gz" for "x.tar.gz", and a name like ".bashrc" has none.
  std::string extension = ascii_lower(file.extension().string());
  if (!extension.empty()) {
    extension.erase(0, 1);  // the "."
  }
  for (const MediaType& known : kMediaTypes) {
    if (known.extension == extension) {
      return known.type;
    }
  }
  return "application/octet-stream";
}

HttpResponse serve_static(std::string_view target, const fs::path& resource_dir, bool with_body,
                          std::time_t now) {
  const fs::path path = translate_path(target, resource_dir);
  if (!stays_inside(path, resource_dir)) {
    return error_answer(404, with_body, now);
  }
  std::error_code error;
  // Follows links, which stays_inside has already judged. On failure the status is neither folder
  // nor regular file, so the error needs no check of its own and the answer is 404.
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) {
    return folder_answer(target, path, resource_dir, with_body, now);
  }
  // A file named with a trailing "/" cannot be opened as a file; other kinds
  // (pipes, devices) are not served, as reading them could block the server.
  if (!fs::is_regular_file(status) || path_part(target).ends_with('/')) {
    return error_answer(404, with_body, now);
  }
  return file_or_not_found(path, with_body, now);
}

}  // namespace zarvo
