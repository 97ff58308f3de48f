// The JSON writer, then the JSON reader (parse_json). The reader is
// hand-written: none of the allowed libraries reads JSON, and this one must
// keep big integers exactly and accept NaN.
#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(unit >> shift) & 0xF]);
  }
}

// Reads the code point at `pos` of valid UTF-8 and advances past it.
char32_t next_code_point(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead byte tells the length and the mask strips its length bits: for C3 A9 the lead gives
  // C3 & 1F = 3, then 3 << 6 | 29 = E9. There are no bounds checks, so invalid UTF-8 must have
  // been repaired before.
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return value;
}

// Whether `c` goes out as it is: printable ASCII other than the two that
// need a backslash.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Appends `raw` as a quoted string of pure ASCII, with other characters as escapes. Invalid UTF-8
// is repaired rather than refused, so it does not make writing fail.
void write_text(std::string_view raw, std::string& out) {
  out.push_back('"');
  // Runs of plain ASCII, nearly all of most texts, are copied whole; the
  // rest goes character by character.
  size_t pos = 0;
  while (pos < raw.size() && is_plain(static_cast<unsigned char>(raw[pos]))) {
    ++pos;
  }
  out.append(raw.substr(0, pos));
  // Declared outside the block because `raw` becomes a view of it and is read until the end.
  std::string repaired;
  // The prefix already copied is ASCII, so checking the rest suffices. `repaired` holds only that
  // rest, which is why `pos` starts again at 0.
  if (pos < raw.size() && !is_valid_utf8(raw.substr(pos))) {
    repaired = decode_utf8_lossy(raw.substr(pos));
    raw = repaired;
    pos = 0;
  }
  while (pos < raw.size()) {
    const size_t run = pos;
    while (pos < raw.size() && is_plain(static_cast<unsigned char>(raw[pos]))) {
      ++pos;
    }
    out.append(raw.substr(run, pos - run));
    if (pos == raw.size()) {
      break;
    }
    char32_t c = next_code_point(raw, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x10000) {
          append_u_escape(out, c);
        } else {
          char32_t offset = c - 0x10000;
          append_u_escape(out, 0xD800 + (offset >> 10));
          append_u_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out.push_back('"');
}

// NaN and the infinities are not standard JSON; these spellings are the ones parse_value accepts,
// so they survive a round trip.
void write_real(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    append_real(value, out);
  }
}

void write_integer(int64_t value, std::string& out) {
  // An int64 needs at most 20 characters, sign included, so to_chars cannot run out of room and
  // its error code is not looked at.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void write_value(const Json& value, std::string& out);

void write_object(const JsonObject& object, std::string& out) {
  JsonObjectWriter members(out);
  for (const auto& [name, member] : object) {
    members.value(name, member);
  }
  members.finish();
}

void write_value(const Json& value, std::string& out) {
  switch (value.kind()) {
    case Json::Kind::null:
      out += "null";
      break;
    case Json::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case Json::Kind::integer:
      write_integer(value.as_integer(), out);
      break;
    case Json::Kind::big_integer:
      out += value.big_integer_text();
      break;
    case Json::Kind::real:
      write_real(value.as_real(), out);
      break;
    case Json::Kind::text:
      write_text(value.as_text(), out);
      break;
    case Json::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.as_array()) {
        if (!first) {
          out += ", ";
        }
        first = false;
        write_value(item, out);
      }
      out.push_back(']');
      break;
    }
    case Json::Kind::object:
      write_object(value.as_object(), out);
      break;
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

void append_json_text(const Json& value, std::string& out) { write_value(value, out); }

// The order is construction, then the members, then finish. The text goes straight into `out`, so
// it is incomplete JSON until finish has added the brace.
JsonObjectWriter::JsonObjectWriter(std::string& out) : m_out(out) { m_out.push_back('{'); }

void JsonObjectWriter::value(std::string_view name, const Json& value) {
  start(name);
  write_value(value, m_out);
}

void JsonObjectWriter::text(std::string_view name, std::string_view text) {
  start(name);
  write_text(text, m_out);
}

void JsonObjectWriter::boolean(std::string_view name, bool value) {
  start(name);
  m_out += value ? "true" : "false";
}

void JsonObjectWriter::integer(std::string_view name, int64_t value) {
  start(name);
  write_integer(value, m_out);
}

void JsonObjectWriter::object(std::string_view name, const JsonObject& object) {
  start(name);
  write_object(object, m_out);
}

// Called once, after the last member; with no members the result is {}.
void JsonObjectWriter::finish() { m_out.push_back('}'); }

// Writes the separator, the name and the colon, so the caller must append exactly one value next.
// Names are escaped like texts but not compared: a name given twice appears twice.
void JsonObjectWriter::start(std::string_view name) {
  if (!m_first) {
    m_out += ", ";
  }
  m_first = false;
  write_text(name, m_out);
  m_out += ": ";
}

// ---- The reader ----

namespace {

// Deep enough for any real answer, shallow enough that hostile input cannot
// exhaust the stack of a worker thread.
constexpr int kMaxDepth = 512;

std::string hex_byte(unsigned char byte) {
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// ---- Byte decoding ----

enum class Encoding { utf8, utf16_le, utf16_be, utf32_le, utf32_be };

// Picks the encoding from a byte order mark or, without one, from the
// pattern of zero bytes at the start (JSON text begins with ASCII).
// Sets `skip` to the length of the byte order mark.
Encoding detect_encoding(std::string_view bytes, size_t& skip) {
  auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
  using namespace std::string_view_literals;
  skip = 0;
  // The four-byte marks are tested before the two-byte ones: FF FE 00 00 also begins with FF FE
  // and would pass for UTF-16. The sv suffix keeps the zero bytes, at which a plain literal would
  // end.
  if (starts("\x00\x00\xFE\xFF"sv)) {
    skip = 4;
    return Encoding::utf32_be;
  }
  if (starts("\xFF\xFE\x00\x00"sv)) {
    skip = 4;
    return Encoding::utf32_le;
  }
  if (starts("\xFE\xFF"sv)) {
    skip = 2;
    return Encoding::utf16_be;
  }
  if (starts("\xFF\xFE"sv)) {
    skip = 2;
    return Encoding::utf16_le;
  }
  if (starts("\xEF\xBB\xBF"sv)) {
    skip = 3;
    return Encoding::utf8;
  }
  auto zero = [&](size_t i) { return bytes[i] == '\0'; };
  // An opening "{" shows where the zeros fall: 00 00 00 7B is UTF-32 and 00 7B 00 22 is UTF-16,
  // both big-endian, while 7B 00 00 00 and 7B 00 22 00 are their little-endian forms.
  if (bytes.size() >= 4) {
    if (zero(0)) {
      return zero(1) ? Encoding::utf32_be : Encoding::utf16_be;
    }
    if (zero(1)) {
      return zero(2) && zero(3) ? Encoding::utf32_le : Encoding::utf16_le;
    }
  } else if (bytes.size() == 2) {
    if (zero(0)) {
      return Encoding::utf16_be;
    }
    if (zero(1)) {
      return Encoding::utf16_le;
    }
  }
  return Encoding::utf8;
}

// Puts `width` bytes together, the most significant first; for little-endian it walks them
// backwards, so 3D D8 gives D83D. The caller makes sure that pos + width lies within `bytes`.
uint32_t read_unit(std::string_view bytes, size_t pos, size_t width, bool big_endian) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    auto byte = static_cast<unsigned char>(bytes[pos + (big_endian ? i : width - 1 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) {
    throw JsonParseError("Invalid UTF-16: truncated data");
  }
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size(); pos += 2) {
    char32_t unit = read_unit(bytes, pos, 2, big_endian);
    // A low surrogate is valid only behind a high one, and the branch below consumes it there, so
    // meeting one here means it stands alone.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      throw JsonParseError("Invalid UTF-16: unpaired surrogate at position " + std::to_string(pos));
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At the end of the data `low` becomes 0, which fails the range check like any other unit
      // that is no low surrogate.
      char32_t low = pos + 3 < bytes.size() ? read_unit(bytes, pos + 2, 2, big_endian) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        throw JsonParseError("Invalid UTF-16: unpaired surrogate at position " +
                             std::to_string(pos));
      }
      // D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600. The extra step of 2 passes the low half;
      // the loop passes the high one.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      pos += 2;
    }
    append_utf8(out, unit);
  }
  return out;
}

std::string utf32_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 4 != 0) {
    throw JsonParseError("Invalid UTF-32: truncated data");
  }
  std::string out;
  out.reserve(bytes.size() / 2);
  for (size_t pos = 0; pos < bytes.size(); pos += 4) {
    char32_t unit = read_unit(bytes, pos, 4, big_endian);
    // Surrogates and values above 10FFFF are not valid in UTF-32. They are refused here because
    // append_utf8 would turn a surrogate into U+FFFD without an error.
    if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
      throw JsonParseError("Invalid UTF-32: code point out of range at position " +
                           std::to_string(pos));
    }
    append_utf8(out, unit);
  }
  return out;
}

// Returns the text as UTF-8 without byte order mark; `storage` holds it when
// it had to be transcoded.
std::string_view decode_bytes(std::string_view bytes, std::string& storage) {
  // The result points into `storage` or into the caller's `bytes`, so both must stay alive and
  // unchanged while it is used.
  size_t skip = 0;
  Encoding encoding = detect_encoding(bytes, skip);
  bytes.remove_prefix(skip);
  switch (encoding) {
    case Encoding::utf16_le:
    case Encoding::utf16_be:
      storage = utf16_to_utf8(bytes, encoding == Encoding::utf16_be);
      return storage;
    case Encoding::utf32_le:
    case Encoding::utf32_be:
      storage = utf32_to_utf8(bytes, encoding == Encoding::utf32_be);
      return storage;
    case Encoding::utf8:
      break;
  }
  // Checked once for the whole input, so the parser can work byte by byte and copy runs without
  // looking at UTF-8 again. The reported position counts the byte order mark too.
  size_t valid = valid_utf8_prefix(bytes);
  if (valid != bytes.size()) {
    throw JsonParseError("Invalid UTF-8: byte " +
                         hex_byte(static_cast<unsigned char>(bytes[valid])) + " at position " +
                         std::to_string(valid + skip));
  }
  return bytes;
}

// ---- The parser ----

class Parser {
 public:
  // A recursive-descent parser with a single cursor, m_pos: on success a parse function has moved
  // it from the first character of its item to just behind the last. The text is only viewed and
  // must outlive the parser.
  explicit Parser(std::string_view text) : m_text(text) {}

  Json parse_document() {
    skip_whitespace();
    Json value = parse_value(0);
    skip_whitespace();
    if (m_pos != m_text.size()) {
      fail("Extra data", m_pos);
    }
    return value;
  }

 private:
  // The message names the position in characters, lines and columns as
  // counted in the decoded text.
  [[noreturn]] void fail(std::string_view what, size_t pos) const {
    std::string_view before = m_text.substr(0, pos);
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    size_t column = code_point_count(before.substr(line_start)) + 1;
    throw JsonParseError(std::string(what) + ": line " + std::to_string(line) + " column " +
                         std::to_string(column) + " (char " +
                         std::to_string(code_point_count(before)) + ")");
  }

  bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

  // Tests a prefix only: for "nullx" the word matches and the x is left for the caller to reject.
  bool at_word(std::string_view word) const { return m_text.substr(m_pos).starts_with(word); }

  void skip_whitespace() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        break;
      }
      ++m_pos;
    }
  }

  Json parse_value(int depth) {
    if (m_pos >= m_text.size()) {
      fail("Expecting value", m_pos);
    }
    char c = m_text[m_pos];
    if (c == '"') {
      return Json(parse_string());
    }
    if (c == '{' || c == '[') {
      // `depth` counts the arrays and objects around this value. The outermost container has depth
      // 0, so 512 levels pass and the 513th fails before the recursion goes deeper.
      if (depth >= kMaxDepth) {
        fail("Nesting too deep", m_pos);
      }
      return c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // A "-" may also begin "-Infinity". parse_number then returns nullopt with m_pos unmoved,
      // and the words below get their turn.
      if (std::optional<Json> number = parse_number()) {
        return std::move(*number);
      }
    }
    static constexpr std::pair<std::string_view, double> kWords[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"Infinity", std::numeric_limits<double>::infinity()},
        {"-Infinity", -std::numeric_limits<double>::infinity()}};
    for (const auto& [word, real] : kWords) {
      if (at_word(word)) {
        m_pos += word.size();
        return Json(real);
      }
    }
    if (at_word("null")) {
      m_pos += 4;
      return Json();
    }
    if (at_word("true")) {
      m_pos += 4;
      return Json(true);
    }
    if (at_word("false")) {
      m_pos += 5;
      return Json(false);
    }
    fail("Expecting value", m_pos);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? ; nullopt when no number
  // starts here. What follows a complete number is the caller's concern, so
  // "01" reads 0 and leaves "1" as extra data.
  std::optional<Json> parse_number() {
    size_t start = m_pos;
    size_t pos = m_pos;
    // Advances the local `pos` over digits and returns how many it passed. m_pos is set only once
    // the number is complete.
    auto digits = [&] {
      size_t first = pos;
      while (pos < m_text.size() && m_text[pos] >= '0' && m_text[pos] <= '9') {
        ++pos;
      }
      return pos - first;
    };
    if (m_text[pos] == '-') {
      ++pos;
    }
    if (pos < m_text.size() && m_text[pos] == '0') {
      ++pos;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    bool integer = true;
    // The point is taken only with a digit behind it: "1." reads as 1 and leaves the point as
    // extra data.
    if (pos + 1 < m_text.size() && m_text[pos] == '.' && m_text[pos + 1] >= '0' &&
        m_text[pos + 1] <= '9') {
      ++pos;
      digits();
      integer = false;
    }
    if (pos < m_text.size() && (m_text[pos] == 'e' || m_text[pos] == 'E')) {
      size_t exponent = pos + 1;
      if (exponent < m_text.size() && (m_text[exponent] == '+' || m_text[exponent] == '-')) {
        ++exponent;
      }
      // An "e" without digits is given back: "2e+" reads as 2 and leaves "e+".
      size_t saved = pos;
      pos = exponent;
      if (digits() > 0) {
        integer = false;
      } else {
        pos = saved;
      }
    }
    m_pos = pos;
    std::string_view text = m_text.substr(start, pos - start);
    // The spelling decides the kind: 100 is an integer, 1e2 and 100.0 are reals. big_integer
    // returns an ordinary integer whenever the digits fit int64.
    if (integer) {
      return Json::big_integer(std::string(text));
    }
    // The JSON number form is a subset of the real-number text form.
    return Json(*parse_real_text(text));
  }

  std::string parse_string() {
    size_t start = m_pos;
    ++m_pos;
    std::string out;
    while (true) {
      size_t run = m_pos;
      // Stops at a quote, a backslash or a control character. The cast matters where char is
      // signed: bytes of multi-byte characters would be negative and so count as below 0x20.
      while (m_pos < m_text.size() && m_text[m_pos] != '"' && m_text[m_pos] != '\\' &&
             static_cast<unsigned char>(m_text[m_pos]) >= 0x20) {
        ++m_pos;
      }
      out.append(m_text.substr(run, m_pos - run));
      if (m_pos >= m_text.size()) {
        fail("Unterminated string starting at", start);
      }
      char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return out;
      }
      if (c != '\\') {
        fail("Invalid control character at", m_pos);
      }
      parse_escape(start, out);
    }
  }

  // At a backslash inside the string that began at `start`.
  void parse_escape(size_t start, std::string& out) {
    size_t backslash = m_pos;
    if (m_pos + 1 >= m_text.size()) {
      fail("Unterminated string starting at", start);
    }
    char c = m_text[m_pos + 1];
    m_pos += 2;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        fail("Invalid \\escape", backslash);
    }
    char32_t unit = read_hex4(backslash + 1);
    if (unit >= 0xD800 && unit <= 0xDBFF && at_word("\\u")) {
      size_t second = m_pos;
      m_pos += 2;
      char32_t low = read_hex4(second + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return;
      }
      // Not a pair: the second escape stands on its own.
      m_pos = second;
    }
    // A lone surrogate cannot be held in UTF-8 text; append_utf8 writes U+FFFD.
    append_utf8(out, unit);
  }

  // The four hex digits after "\u"; m_pos is on the first of them. Errors
  // name the position of the "u".
  char32_t read_hex4(size_t u_pos) {
    if (m_pos + 4 > m_text.size()) {
      fail("Invalid \\uXXXX escape", u_pos);
    }
    char32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      char c = m_text[m_pos + i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) {
        fail("Invalid \\uXXXX escape", u_pos);
      }
      value = value * 16 + static_cast<char32_t>(digit);
    }
    m_pos += 4;
    return value;
  }

  Json parse_object(int depth) {
    ++m_pos;  // '{'
    // Members are collected with duplicates; the JsonObject constructor settles them, keeping the
    // first place and the last value.
    std::vector<JsonObject::Member> members;
    skip_whitespace();
    if (at('}')) {
      ++m_pos;
      return Json(JsonObject());
    }
    while (true) {
      // After a comma this check comes again, so {"a": 1,} fails at the brace.
      if (!at('"')) {
        fail("Expecting property name enclosed in double quotes", m_pos);
      }
      std::string name = parse_string();
      skip_whitespace();
      if (!at(':')) {
        fail("Expecting ':' delimiter", m_pos);
      }
      ++m_pos;
      skip_whitespace();
      Json value = parse_value(depth);
      members.emplace_back(std::move(name), std::move(value));
      skip_whitespace();
      if (at('}')) {
        ++m_pos;
        return Json(JsonObject(std::move(members)));
      }
      if (!at(',')) {
        fail("Expecting ',' delimiter", m_pos);
      }
      ++m_pos;
      skip_whitespace();
    }
  }

  Json parse_array(int depth) {
    ++m_pos;  // '['
    JsonArray items;
    skip_whitespace();
    if (at(']')) {
      ++m_pos;
      return Json(std::move(items));
    }
    while (true) {
      // No "]" is accepted after a comma: [1,] fails in parse_value at the bracket.
      items.push_back(parse_value(depth));
      skip_whitespace();
      if (at(']')) {
        ++m_pos;
        return Json(std::move(items));
      }
      if (!at(',')) {
        fail("Expecting ',' delimiter", m_pos);
      }
      ++m_pos;
      skip_whitespace();
    }
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

Json parse_json(std::string_view bytes) {
  // Must live as long as `text`, which may point into it. The returned value owns its strings, so
  // it does not refer to `bytes` afterwards.
  std::string storage;
  std::string_view text = decode_bytes(bytes, storage);
  return Parser(text).parse_document();
}

}  // namespace zarvo
