// The JSON writer. The reader lives in json_parse.cc.
#include "common/json_text.h"

#include <cmath>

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
  // The lead byte alone decides the length, and nothing checks the following bytes or the end of
  // the text, which is why the input must be valid. The mask 0x7F >> length leaves the payload of
  // the lead byte, 0x0F for three bytes: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return value;
}

void write_text(std::string_view raw, std::string& out) {
  // Declared outside the if because raw may become a view of it and is read until the end of the
  // function.
  std::string repaired;
  if (!is_valid_utf8(raw)) {
    repaired = decode_utf8_lossy(raw);
    raw = repaired;
  }
  out.push_back('"');
  size_t pos = 0;
  while (pos < raw.size()) {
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
        // DEL (0x7F) is left out of the plain range and so is escaped, like the control characters
        // without a short form.
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(static_cast<char>(c));
        } else if (c < 0x10000) {
          append_u_escape(out, c);
        } else {
          // For U+10FFFF the offset is 0xFFFFF, whose upper and lower ten bits give 0xDBFF and
          // 0xDFFF.
          char32_t offset = c - 0x10000;
          append_u_escape(out, 0xD800 + (offset >> 10));
          append_u_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out.push_back('"');
}

// format_real() would write "nan" and "inf", which are not the spellings parse_json() reads, so
// these values are handled first. For finite values it always writes a fraction or an exponent, so
// 12.0 stays "12.0" and is not read back as an integer.
void write_real(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += format_real(value);
  }
}

// Appends to the one output string and calls itself for each nested value, so its recursion is as
// deep as the value; parse_json() yields at most 512 levels.
void write_value(const Json& value, std::string& out) {
  switch (value.kind()) {
    case Json::Kind::null:
      out += "null";
      break;
    case Json::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case Json::Kind::integer:
      out += std::to_string(value.as_integer());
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
        // The separator goes before every item but the first, so none trails, which the reader
        // would reject.
        if (!first) {
          out += ", ";
        }
        first = false;
        write_value(item, out);
      }
      out.push_back(']');
      break;
    }
    case Json::Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.as_object()) {
        if (!first) {
          out += ", ";
        }
        first = false;
        // Names get the same escapes and repair as text values.
        write_text(name, out);
        out += ": ";
        write_value(member, out);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace zarvo
