// Writing and reading JSON text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zarvo {

// Writes `value` as JSON text: ", " between items, ": " after names, every
// character outside ASCII as a \u escape (surrogate pairs above U+FFFF),
// integers in decimal, reals in their shortest round-trip form (see
// number_text.h) and non-finite reals as NaN, Infinity and -Infinity.
// Text must be UTF-8; malformed bytes are written as U+FFFD.
std::string to_json_text(const Json& value);

// The same text appended to `out`.
void append_json_text(const Json& value, std::string& out);

// Writes one object member by member, as to_json_text writes an object, for
// a writer that holds no Json value of the whole: the agent state is served
// many times a second, and building its value first would copy the latest
// reading each time. finish() writes the closing brace.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  void value(std::string_view name, const Json& value);
  void text(std::string_view name, std::string_view text);
  void boolean(std::string_view name, bool value);
  void integer(std::string_view name, int64_t value);
  void object(std::string_view name, const JsonObject& object);
  void finish();

 private:
  void start(std::string_view name);

  std::string& m_out;
  bool m_first = true;
};

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one JSON value with optional white space around it. The bytes are
// UTF-8 with or without a byte order mark, unless their first bytes show
// UTF-16 or UTF-32 (either byte order). NaN, Infinity and -Infinity are
// numbers; a number without fraction and exponent is an integer of any size;
// a repeated member name keeps its first place and its last value.
// Throws JsonParseError with a description naming the position on an empty
// text, malformed text, anything but white space after the value, or arrays
// and objects nested more than 512 levels deep ("Nesting too deep"), which
// bounds the recursion of the reader and of everything done with its values.
Json parse_json(std::string_view bytes);

}  // namespace zarvo
