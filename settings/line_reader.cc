/*
 * Turns plain "key: value" text into settings without a parser library. Lines are cut as views
 * into the caller's text, trimmed, split at the first colon and unquoted, and line_value then
 * picks the type of what is left. Nothing is reported as an error: lines that do not fit are
 * passed over.
 */
#include "settings/line_reader.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      // CR LF is one line end; without this skip, "a\r\nb" would give an empty line between "a"
      // and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  // Text after the last line end is a line too, but "a\n" gives one line, not two.
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == c) {
    text.remove_suffix(1);
  }
  return text;
}

// Without the double quotes, then the single quotes, at both ends.
std::string_view unquoted(std::string_view text) { return strip_char(strip_char(text, '"'), '\''); }

// Sees the value after its quotes are gone, so a quoted "yes" still becomes true. Integers are
// tried before reals to keep 300 from turning into 300.0.
Json line_value(std::string_view value) {
  const std::string lower = ascii_lower(value);
  if (lower == "true" || lower == "yes") {
    return Json(true);
  }
  if (lower == "false" || lower == "no") {
    return Json(false);
  }
  if (std::optional<Json> integer = parse_integer_json(value)) {
    return *std::move(integer);
  }
  if (const std::optional<double> real = parse_real_text(value)) {
    return Json(*real);
  }
  return Json(value);
}

}  // namespace

Settings read_settings_lines(std::string_view text) {
  Settings settings;
  for (std::string_view line : split_lines(text)) {
    line = trim_unicode_whitespace(line);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = unquoted(trim_unicode_whitespace(line.substr(0, colon)));
    const std::string_view value = unquoted(trim_unicode_whitespace(line.substr(colon + 1)));
    settings.set(key, line_value(value));
  }
  return settings;
}

}  // namespace zarvo
