#include "settings/yaml_reader_fixes.h"

#include "common/utf8.h"

namespace zarvo {
namespace {

bool is_blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the valid UTF-8 sequence that starts at text[i]; 0 when
// none starts there.
size_t utf8_length_at(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 0 || valid_utf8_prefix(text.substr(i, length)) != length) {
    return 0;
  }
  return length;
}

// A line of a block scalar's body, without its line end.
struct BodyLine {
  std::string_view text;
  size_t spaces = 0;  // leading spaces
  bool ends_in_break = false;
  bool blank() const { return spaces == text.size(); }
};

BodyLine body_line(std::string_view source, size_t start) {
  BodyLine line;
  const size_t end = source.find('\n', start);
  line.ends_in_break = end != std::string_view::npos;
  line.text = source.substr(start, line.ends_in_break ? end - start : std::string_view::npos);
  if (line.text.ends_with('\r')) {
    line.text.remove_suffix(1);
  }
  while (line.spaces < line.text.size() && line.text[line.spaces] == ' ') {
    ++line.spaces;
  }
  return line;
}

size_t next_line(std::string_view source, size_t start) {
  const size_t end = source.find('\n', start);
  return end == std::string_view::npos ? source.size() : end + 1;
}

// How many empty lines follow the last line of content of the block scalar
// whose body starts at `body`, with `indent` spaces of indentation; nullopt
// when it has no line of content that ends in a line break. A line with
// fewer spaces and something else ends the scalar; a line of spaces alone is
// empty unless it has more spaces than the indentation.
std::optional<size_t> empty_lines_after_content(std::string_view source, size_t body,
                                                size_t indent) {
  std::optional<size_t> empty_lines;
  for (size_t at = body; at < source.size(); at = next_line(source, at)) {
    const BodyLine line = body_line(source, at);
    if (line.blank() && line.spaces <= indent) {
      if (!line.ends_in_break) {
        break;
      }
      if (empty_lines) {
        ++*empty_lines;
      }
    } else if (line.spaces < indent) {
      break;
    } else if (!line.ends_in_break) {
      return std::nullopt;
    } else {
      empty_lines = 0;
    }
  }
  return empty_lines;
}

// Whether YAML 1.1 allows the code point in a file: tab, LF, CR,
// [#x20-#x7E], NEL, [#xA0-#xD7FF], [#xE000-#xFFFD], [#x10000-#x10FFFF].
bool is_printable(char32_t code) {
  return code == 0x09 || code == 0x0A || code == 0x0D || (code >= 0x20 && code <= 0x7E) ||
         code == 0x85 || (code >= 0xA0 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
         (code >= 0x10000 && code <= 0x10FFFF);
}

char32_t code_point_at(std::string_view text, size_t i, size_t length) {
  const auto byte = [&](size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[at]));
  };
  if (length == 1) {
    return byte(i);
  }
  char32_t code = byte(i) & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  return code;
}

}  // namespace

std::optional<UnprintableCharacter> unprintable_character(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_length_at(text, i);
    if (length == 0) {
      ++i;  // not UTF-8: start-up refuses such a file before the reader sees it
      continue;
    }
    const char32_t code = code_point_at(text, i, length);
    if (!is_printable(code)) {
      return UnprintableCharacter{i, code};
    }
    i += length;
  }
  return std::nullopt;
}

std::string with_yaml11_line_breaks(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) {
      out[i] = '\n';
    } else if (out[i] == '\xC2' && i + 1 < out.size() && out[i + 1] == '\x85') {
      // 0xC2 only ever leads a UTF-8 sequence, so this is NEL.
      out[i] = '\r';
      out[++i] = '\n';
    }
  }
  return out;
}

size_t scalar_start(std::string_view source, size_t node) {
  size_t at = node;
  while (at < source.size()) {
    if (is_blank_or_break(source[at])) {
      ++at;
    } else if (source[at] == '#') {  // a comment between the properties and the scalar
      at = next_line(source, at);
    } else if (source[at] == '!' || source[at] == '&') {
      while (at < source.size() && !is_blank_or_break(source[at])) {
        ++at;
      }
    } else {
      break;
    }
  }
  return at;
}

std::optional<size_t> unclosed_quote(std::string_view source, size_t scalar) {
  if (scalar >= source.size() || (source[scalar] != '"' && source[scalar] != '\'')) {
    return std::nullopt;
  }
  const char quote = source[scalar];
  for (size_t at = scalar + 1; at < source.size(); ++at) {
    if (quote == '"' && source[at] == '\\') {
      ++at;  // the escaped character, a quote included
    } else if (source[at] == quote) {
      if (quote == '\'' && at + 1 < source.size() && source[at + 1] == '\'') {
        ++at;  // '' stands for one quote
      } else {
        return std::nullopt;
      }
    }
  }
  return scalar;
}

std::string with_utf8_escapes(std::string text) {
  if (text.find_first_of("\x85\xA0") == std::string::npos) {
    return text;
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (const size_t length = utf8_length_at(text, i)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // Parts of the text from the file are valid UTF-8, so a lone 0x85 or
    // 0xA0 can only come from an escape.
    if (text[i] == '\x85' || text[i] == '\xA0') {
      out += '\xC2';
    }
    out += text[i++];
  }
  return out;
}

std::string with_kept_line_breaks(std::string value, std::string_view source, size_t scalar) {
  if (scalar >= source.size() || source[scalar] != '>') {
    return value;
  }
  size_t at = scalar + 1;
  bool keep = false;
  while (at < source.size() &&
         (source[at] == '+' || source[at] == '-' || (source[at] >= '1' && source[at] <= '9'))) {
    keep = keep || source[at] == '+';
    ++at;
  }
  const size_t body = next_line(source, at);
  if (!keep || body >= source.size()) {
    return value;
  }
  // yaml-cpp takes the same number of spaces from every line of content:
  // the first one shows how many.
  size_t first = body;
  while (first < source.size() && body_line(source, first).blank()) {
    first = next_line(source, first);
  }
  const size_t value_start = value.find_first_not_of('\n');
  if (first >= source.size() || value_start == std::string::npos) {
    return value;
  }
  const size_t value_spaces = value.find_first_not_of(' ', value_start) - value_start;
  const size_t line_spaces = body_line(source, first).spaces;
  if (value_spaces > line_spaces) {
    return value;
  }
  const std::optional<size_t> empty_lines =
      empty_lines_after_content(source, body, line_spaces - value_spaces);
  // The scalar ends with the line break of its last line of content and one
  // for each empty line after it; yaml-cpp gives one fewer when that line is
  // not more indented.
  const size_t breaks = value.size() - 1 - value.find_last_not_of('\n');
  if (empty_lines && *empty_lines > 0 && breaks == *empty_lines) {
    value += '\n';
  }
  return value;
}

}  // namespace zarvo
