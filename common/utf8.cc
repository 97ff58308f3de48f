/*
 * Validates, repairs, cuts, trims and escapes UTF-8 text held as bytes. decode_at holds the
 * decoding rules, and decode_utf8_lossy and the validity checks walk the text by the lengths it
 * returns. The functions that count or cut by code points do not decode: they look for bytes that
 * are not continuation bytes, which is exact for valid UTF-8. Trimming compares the ends with
 * encoded white-space characters, and append_utf8 is the encoder that supplies the replacement
 * character.
 */
#include "common/utf8.h"

#include <array>

namespace zarvo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `pos`. On success returns its length and sets
// `code_point`; otherwise returns 0 and sets `invalid_length` to the length of
// the maximal invalid subpart (at least 1), which one U+FFFD replaces.
size_t decode_at(std::string_view bytes, size_t pos, char32_t& code_point, size_t& invalid_length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  size_t length = 0;
  // The range of the second byte excludes overlong forms, surrogates and
  // code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    // Bytes that cannot start a sequence end up here: 0x80 to 0xC1 and 0xF5 to 0xFF.
    invalid_length = 1;
    return 0;
  }
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // E2 82 AC the value starts at 2, grows to 0x82 and ends as 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) {
      // Text that ends inside a sequence yields one invalid part: a final E2 82 has length 2.
      invalid_length = i;
      return 0;
    }
    unsigned char next = byte(pos + i);
    bool in_range = i == 1 ? (next >= low && next <= high) : is_continuation(next);
    if (!in_range) {
      // The offending byte is not counted, since it may start a character of its own: in E2 41
      // only E2 is replaced and the "A" survives.
      invalid_length = i;
      return 0;
    }
    value = (value << 6) | (next & 0x3F);
  }
  code_point = value;
  return length;
}

// The UTF-8 encodings of the white-space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideWhitespace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The separators 0x1C to 0x1F count as white space too. Bytes from 0x80 up fail these tests
// whether char is signed or not.
bool is_ascii_whitespace(char c) {
  return (c >= '\t' && c <= '\r') || (c >= '\x1C' && c <= '\x1F') || c == ' ';
}

size_t whitespace_prefix(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  if (is_ascii_whitespace(text.front())) {
    return 1;
  }
  // Every wide space is a character of more than one byte.
  if (static_cast<unsigned char>(text.front()) < 0x80) {
    return 0;
  }
  for (std::string_view space : kWideWhitespace) {
    if (text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

size_t whitespace_suffix(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  if (is_ascii_whitespace(text.back())) {
    return 1;
  }
  if (static_cast<unsigned char>(text.back()) < 0x80) {
    return 0;
  }
  // A lead byte never doubles as a continuation byte, so a matching tail is a
  // whole character.
  for (std::string_view space : kWideWhitespace) {
    if (text.ends_with(space)) {
      return space.size();
    }
  }
  return 0;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    size_t invalid_length = 0;
    size_t length = decode_at(bytes, pos, code_point, invalid_length);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      // U+FFFD takes three bytes, so the output can outgrow the space reserved from the input's
      // size.
      append_utf8(out, kReplacement);
      pos += invalid_length;
    }
  }
  return out;
}

// The result lies on a character boundary: for "a" followed by E2 82 it is 1.
size_t valid_utf8_prefix(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    size_t invalid_length = 0;
    size_t length = decode_at(bytes, pos, code_point, invalid_length);
    if (length == 0) {
      break;
    }
    pos += length;
  }
  return pos;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) {
      ++count;
    }
  }
  return count;
}

std::string first_code_points(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t seen = 0; pos < text.size(); ++pos) {
    if (!is_continuation(static_cast<unsigned char>(text[pos]))) {
      // Stopping at the lead byte after the last wanted character keeps that character's
      // continuation bytes: "aéb" with a count of 2 is cut at byte 3, before the "b".
      if (seen == count) {
        break;
      }
      ++seen;
    }
  }
  return std::string(text.substr(0, pos));
}

std::string last_code_points(std::string_view text, size_t count) {
  // `seen` is raised before it is compared, so a count of 0 would never match and the whole text
  // would come back.
  if (count == 0) {
    return {};
  }
  size_t pos = text.size();
  for (size_t seen = 0; pos > 0;) {
    --pos;
    if (!is_continuation(static_cast<unsigned char>(text[pos])) && ++seen == count) {
      break;
    }
  }
  return std::string(text.substr(pos));
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // A length of 0 ends the loop, also once the text has become empty. The result is a view into
  // the caller's bytes, which must outlive it.
  while (size_t length = whitespace_prefix(text)) {
    text.remove_prefix(length);
  }
  while (size_t length = whitespace_suffix(text)) {
    text.remove_suffix(length);
  }
  return text;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    // U+1F600 becomes F0 9F 98 80: the bits above the lowest 18 go into the lead byte, then three
    // groups of six follow.
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = [&text](size_t at) {
    // Past the end this gives 0, which matches none of the look-ahead tests, so a text that stops
    // after C2 or E2 80 is copied as it is.
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned c = byte(i);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
      out += "\\u00";
      out += {kHex[byte(i + 1) >> 4], kHex[byte(i + 1) & 0xF]};
      ++i;
    } else if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      out += byte(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
      // Two bytes are skipped here and the loop's own step passes the third.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zarvo
