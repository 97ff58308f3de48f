// The JSON value used everywhere: settings values, readings, the agent state,
// inference answers and the local endpoints' bodies.
//
// Objects keep the order in which their members were first set; setting an
// existing member replaces its value in place. Integers that do not fit in
// int64 are kept exactly as their decimal digits (kind big_integer).
//
// Copying, comparing, writing and destroying a value recurse once per level of
// nesting. Values from outside come through the readers, which bound it:
// parse_json at 512 levels, the settings file's YAML reader at 64.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo {

class Json;

using JsonArray = std::vector<Json>;

// An insertion-ordered mapping from member name to value. Lookups by name
// take constant time on average whatever the size (a hash index sits beside
// the members once there are more than a few), so building an object of n
// members costs O(n); erase is O(n).
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;

  JsonObject();
  JsonObject(std::initializer_list<Member> members);
  // Members in order; a repeated name keeps its first place and its last value.
  explicit JsonObject(std::vector<Member> members);
  JsonObject(const JsonObject& other);
  JsonObject(JsonObject&& other) noexcept;
  JsonObject& operator=(const JsonObject& other);
  JsonObject& operator=(JsonObject&& other) noexcept;
  ~JsonObject();

  // Sets a member: an existing one keeps its place and takes the new value,
  // a new one is added at the end.
  void set(std::string_view name, Json value);
  // Returns nullptr when there is no such member.
  const Json* find(std::string_view name) const;
  Json* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Removes the member if present; returns whether it was.
  bool erase(std::string_view name);

  size_t size() const;
  bool empty() const { return size() == 0; }
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  bool operator==(const JsonObject& other) const;

 private:
  struct Members;

  Member* find_member(std::string_view name) const;

  std::unique_ptr<Members> m_members;  // null while empty
};

class Json {
 public:
  enum class Kind { null, boolean, integer, big_integer, real, text, array, object };

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool value) : m_kind(Kind::boolean), m_bool(value) {}
  Json(int value) : m_kind(Kind::integer), m_int(value) {}
  Json(long value) : m_kind(Kind::integer), m_int(value) {}
  Json(long long value) : m_kind(Kind::integer), m_int(value) {}
  Json(unsigned value) : m_kind(Kind::integer), m_int(value) {}
  // Values above the int64 range become big integers.
  Json(unsigned long value);
  Json(unsigned long long value);
  Json(double value) : m_kind(Kind::real), m_real(value) {}
  Json(std::string value) : m_kind(Kind::text), m_text(std::move(value)) {}
  Json(std::string_view value) : m_kind(Kind::text), m_text(value) {}
  Json(const char* value) : m_kind(Kind::text), m_text(value) {}
  Json(JsonArray value);
  Json(JsonObject value);
  Json(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept;
  ~Json();

  // An integer outside the int64 range, given by an optional "-" and its
  // decimal digits without leading zeros.
  static Json big_integer(std::string decimal);

  Kind kind() const { return m_kind; }
  bool is_null() const { return m_kind == Kind::null; }
  bool is_bool() const { return m_kind == Kind::boolean; }
  bool is_integer() const { return m_kind == Kind::integer || m_kind == Kind::big_integer; }
  bool is_real() const { return m_kind == Kind::real; }
  // Integers and reals; booleans are not numbers.
  bool is_number() const { return is_integer() || is_real(); }
  bool is_text() const { return m_kind == Kind::text; }
  bool is_array() const { return m_kind == Kind::array; }
  bool is_object() const { return m_kind == Kind::object; }

  // Accessors; each requires the matching kind (the container accessors
  // throw std::logic_error on any other).
  bool as_bool() const { return m_bool; }
  int64_t as_integer() const { return m_int; }                    // Kind::integer only
  const std::string& big_integer_text() const { return m_text; }  // Kind::big_integer only
  double as_real() const { return m_real; }                       // Kind::real only
  const std::string& as_text() const { return m_text; }
  const JsonArray& as_array() const;
  JsonArray& as_array();
  const JsonObject& as_object() const;
  JsonObject& as_object();

  // Any number as a double (big integers rounded to the nearest double,
  // beyond the double range to an infinity); true and false give 1 and 0.
  double number_as_real() const;

  // Structural equality; an integer and a real are never equal.
  bool operator==(const Json& other) const;
  bool operator!=(const Json& other) const { return !(*this == other); }

 private:
  Kind m_kind = Kind::null;
  bool m_bool = false;
  int64_t m_int = 0;
  double m_real = 0.0;
  std::string m_text;                  // text, or the digits of a big integer
  std::unique_ptr<JsonArray> m_array;  // deep-copied with the value
  std::unique_ptr<JsonObject> m_object;
};

// Whether a value counts as true where a value stands for yes or no: null,
// false, zero, empty text, an empty array and an empty object count as false.
bool is_truthy(const Json& value);

}  // namespace zarvo
