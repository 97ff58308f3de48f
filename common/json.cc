/*
 * Implements the JSON value and its ordered object. A value carries its kind beside separate slots
 * for the possible contents, and the kind decides which slot counts; integers too large for int64
 * live as digits in the text slot. Arrays and objects sit behind owning pointers, so copying a
 * value copies the whole tree, while moving hands the pointers over and leaves the source null. An
 * object keeps its members in a list, with a hash index beside it once the list grows, and a
 * default-made object allocates nothing until a member is set.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <functional>

#include "common/decimal_double.h"

namespace zarvo {

namespace {

// Gives begin() and end() of an object without Members one shared vector, since iterators of two
// different empty vectors must not be compared.
const std::vector<JsonObject::Member>& no_members() {
  static const std::vector<JsonObject::Member> empty;
  return empty;
}

// Splits "-123" into its sign and digits; false unless it is an optional "-"
// followed by one or more ASCII digits.
bool split_decimal(std::string_view text, bool& negative, std::string_view& digits) {
  // A lone "-" leaves no digits and is rejected by the check below, as is empty text.
  negative = !text.empty() && text.front() == '-';
  digits = negative ? text.substr(1) : text;
  if (digits.empty()) {
    return false;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- JsonObject ----

// The members in order, and an open-addressing hash table of their positions
// once there are more than kLinearLimit of them (below that a scan is
// cheaper than hashing, and copies stay a single allocation).
struct JsonObject::Members {
  static constexpr size_t kLinearLimit = 8;
  static constexpr size_t kEmptySlot = 0;  // slots hold position + 1

  // A name occurs at most once here. The entries of `slots` refer to positions in this list, so
  // both have to change together.
  std::vector<Member> list;
  std::vector<size_t> slots;  // empty, or a power of two at least twice list.size()

  static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  // The position of `name` in `list`, or list.size() when absent.
  size_t position(std::string_view name) const {
    if (slots.empty()) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].first == name) {
          return i;
        }
      }
      return list.size();
    }
    const size_t mask = slots.size() - 1;
    // Linear probing from the hash's slot, wrapping round at the end. It stops at the first free
    // slot, and there is one because at least half the slots stay empty.
    for (size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == kEmptySlot) {
        return list.size();
      }
      if (list[slots[slot] - 1].first == name) {
        return slots[slot] - 1;
      }
    }
  }

  // Enters one member into the first free slot of its probe run. The name must not be indexed
  // already, and the table must have room.
  void index(size_t position) {
    const size_t mask = slots.size() - 1;
    size_t slot = hash(list[position].first) & mask;
    while (slots[slot] != kEmptySlot) {
      slot = (slot + 1) & mask;
    }
    slots[slot] = position + 1;
  }

  // The table holds positions, so this has to run again whenever positions shift. A list back at
  // kLinearLimit or below drops the table and is scanned.
  void rebuild_index() {
    slots.clear();
    if (list.size() <= kLinearLimit) {
      return;
    }
    // Starts at 32 slots and doubles until at most half are used: 9 to 16 members get 32, 17 get
    // 64.
    size_t size = 4 * kLinearLimit;
    while (size < 2 * list.size()) {
      size *= 2;
    }
    slots.assign(size, kEmptySlot);
    for (size_t i = 0; i < list.size(); ++i) {
      index(i);
    }
  }

  // Appends a member whose name is not present yet.
  void append(Member member) {
    list.push_back(std::move(member));
    if (list.size() <= kLinearLimit) {
      return;
    }
    if (slots.size() < 2 * list.size()) {
      rebuild_index();  // doubles the table: amortised constant time
    } else {
      index(list.size() - 1);
    }
  }

  void set(Member member) {
    const size_t found = position(member.first);
    if (found < list.size()) {
      list[found].second = std::move(member.second);
    } else {
      append(std::move(member));
    }
  }
};

JsonObject::JsonObject() = default;

JsonObject::JsonObject(std::initializer_list<Member> members) {
  for (const Member& member : members) {
    set(member.first, member.second);
  }
}

JsonObject::JsonObject(std::vector<Member> members) {
  if (members.empty()) {
    return;
  }
  m_members = std::make_unique<Members>();
  m_members->list.reserve(members.size());
  // Setting them one by one is what folds repeated names: a=1, b=2, a=3 gives a=3, b=2.
  for (Member& member : members) {
    m_members->set(std::move(member));
  }
}

JsonObject::JsonObject(const JsonObject& other)
    : m_members(other.m_members ? std::make_unique<Members>(*other.m_members) : nullptr) {}

JsonObject::JsonObject(JsonObject&& other) noexcept = default;

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    m_members = other.m_members ? std::make_unique<Members>(*other.m_members) : nullptr;
  }
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept = default;

JsonObject::~JsonObject() = default;

// Both find() overloads and set() go through here. The pointer is into the member list, so adding
// or erasing members can invalidate it.
JsonObject::Member* JsonObject::find_member(std::string_view name) const {
  if (!m_members) {
    return nullptr;
  }
  const size_t found = m_members->position(name);
  return found < m_members->list.size() ? &m_members->list[found] : nullptr;
}

void JsonObject::set(std::string_view name, Json value) {
  if (Member* existing = find_member(name)) {
    existing->second = std::move(value);
    return;
  }
  // The first member creates the storage. The lookup above has shown that the name is absent,
  // which append relies on.
  if (!m_members) {
    m_members = std::make_unique<Members>();
  }
  m_members->append(Member(std::string(name), std::move(value)));
}

const Json* JsonObject::find(std::string_view name) const {
  const Member* member = find_member(name);
  return member != nullptr ? &member->second : nullptr;
}

Json* JsonObject::find(std::string_view name) {
  Member* member = find_member(name);
  return member != nullptr ? &member->second : nullptr;
}

bool JsonObject::erase(std::string_view name) {
  if (!m_members) {
    return false;
  }
  const size_t found = m_members->position(name);
  if (found == m_members->list.size()) {
    return false;
  }
  // Clearing a slot alone could cut a probe run and hide names stored past it, hence the full
  // rebuild.
  m_members->list.erase(m_members->list.begin() + static_cast<std::ptrdiff_t>(found));
  // The positions behind the erased member have moved.
  m_members->rebuild_index();
  return true;
}

// Zero without Members and also when erase has emptied the list.
size_t JsonObject::size() const { return m_members ? m_members->list.size() : 0; }

std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const {
  return m_members ? m_members->list.cbegin() : no_members().cbegin();
}

std::vector<JsonObject::Member>::const_iterator JsonObject::end() const {
  return m_members ? m_members->list.cend() : no_members().cend();
}

// Order counts: {a, b} and {b, a} with the same values are unequal. The sizes match before the
// loop, so `mine` cannot run past its end.
bool JsonObject::operator==(const JsonObject& other) const {
  if (size() != other.size()) {
    return false;
  }
  auto mine = begin();
  for (auto theirs = other.begin(); theirs != other.end(); ++theirs, ++mine) {
    if (mine->first != theirs->first || mine->second != theirs->second) {
      return false;
    }
  }
  return true;
}

// ---- Json ----

Json::Json(unsigned long value) : Json(static_cast<unsigned long long>(value)) {}

// 9223372036854775807 is still an integer; 9223372036854775808 is kept as digits.
Json::Json(unsigned long long value) {
  if (value <= static_cast<unsigned long long>(INT64_MAX)) {
    m_kind = Kind::integer;
    m_int = static_cast<int64_t>(value);
  } else {
    m_kind = Kind::big_integer;
    m_text = std::to_string(value);
  }
}

Json::Json(JsonArray value)
    : m_kind(Kind::array), m_array(std::make_unique<JsonArray>(std::move(value))) {}

Json::Json(JsonObject value)
    : m_kind(Kind::object), m_object(std::make_unique<JsonObject>(std::move(value))) {}

Json::Json(const Json& other)
    : m_kind(other.m_kind),
      m_bool(other.m_bool),
      m_int(other.m_int),
      m_real(other.m_real),
      m_text(other.m_text),
      m_array(other.m_array ? std::make_unique<JsonArray>(*other.m_array) : nullptr),
      m_object(other.m_object ? std::make_unique<JsonObject>(*other.m_object) : nullptr) {}

Json::Json(Json&& other) noexcept
    : m_kind(other.m_kind),
      m_bool(other.m_bool),
      m_int(other.m_int),
      m_real(other.m_real),
      m_text(std::move(other.m_text)),
      m_array(std::move(other.m_array)),
      m_object(std::move(other.m_object)) {
  // Without this the source would still claim to be an array or object while its pointer is null,
  // and comparing it would dereference that null.
  other.m_kind = Kind::null;
}

Json& Json::operator=(const Json& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this value.
    Json copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    // Take the parts before releasing ours: `other` may live inside this value.
    std::string text = std::move(other.m_text);
    std::unique_ptr<JsonArray> array = std::move(other.m_array);
    std::unique_ptr<JsonObject> object = std::move(other.m_object);
    m_kind = other.m_kind;
    m_bool = other.m_bool;
    m_int = other.m_int;
    m_real = other.m_real;
    other.m_kind = Kind::null;
    // From here on `other` is not touched: in v = std::move(v.as_array()[0]) the assignment to
    // m_array destroys the old array and `other` with it.
    m_text = std::move(text);
    m_array = std::move(array);
    m_object = std::move(object);
  }
  return *this;
}

Json::~Json() = default;

Json Json::big_integer(std::string decimal) {
  bool negative = false;
  std::string_view digits;
  if (!split_decimal(decimal, negative, digits)) {
    throw std::invalid_argument("not a decimal integer: " + decimal);
  }
  // Leading zeros go and a zero loses its sign: "-007" becomes "-7" and "-00" becomes "0".
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
  // Keep one form per number: what fits in int64 is an ordinary integer.
  std::string canonical = (negative && digits != "0" ? "-" : "") + std::string(digits);
  // from_chars reports an error when the digits overflow int64, and only then does the text form
  // remain. is_truthy and operator== depend on this: the same integer never appears under both
  // integer kinds.
  int64_t small = 0;
  auto [end, error] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), small);
  if (error == std::errc() && end == canonical.data() + canonical.size()) {
    return Json(static_cast<long long>(small));
  }
  Json result;
  result.m_kind = Kind::big_integer;
  result.m_text = std::move(canonical);
  return result;
}

// Tests the pointer, which is set just for arrays, so a value that was moved from throws as well.
const JsonArray& Json::as_array() const {
  if (!m_array) {
    throw std::logic_error("JSON value is not an array");
  }
  return *m_array;
}

JsonArray& Json::as_array() {
  if (!m_array) {
    throw std::logic_error("JSON value is not an array");
  }
  return *m_array;
}

const JsonObject& Json::as_object() const {
  if (!m_object) {
    throw std::logic_error("JSON value is not an object");
  }
  return *m_object;
}

JsonObject& Json::as_object() {
  if (!m_object) {
    throw std::logic_error("JSON value is not an object");
  }
  return *m_object;
}

double Json::number_as_real() const {
  switch (m_kind) {
    case Kind::integer:
      return static_cast<double>(m_int);
    case Kind::real:
      return m_real;
    case Kind::boolean:
      return m_bool ? 1.0 : 0.0;
    case Kind::big_integer: {
      // Correctly rounded; digits beyond the double range give an infinity.
      if (const std::optional<double> value = read_decimal_double(m_text)) {
        return *value;
      }
      return m_text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    // Null, text, arrays and objects have no number; NaN tells the caller so without throwing.
    default:
      return std::nan("");
  }
}

bool Json::operator==(const Json& other) const {
  if (m_kind != other.m_kind) {
    return false;
  }
  switch (m_kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return m_bool == other.m_bool;
    case Kind::integer:
      return m_int == other.m_int;
    case Kind::real:
      // Plain floating-point comparison: NaN differs from itself, so a value holding one is
      // unequal to its own copy, and 0.0 equals -0.0.
      return m_real == other.m_real;
    case Kind::big_integer:
    case Kind::text:
      return m_text == other.m_text;
    case Kind::array:
      return *m_array == *other.m_array;
    case Kind::object:
      return *m_object == *other.m_object;
  }
  return false;
}

bool is_truthy(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::null:
      return false;
    case Json::Kind::boolean:
      return value.as_bool();
    case Json::Kind::integer:
      return value.as_integer() != 0;
    case Json::Kind::big_integer:
      return true;  // never zero: zero fits in int64
    case Json::Kind::real:
      // NaN compares unequal to zero and so counts as true; -0.0 counts as false.
      return value.as_real() != 0.0;
    case Json::Kind::text:
      return !value.as_text().empty();
    case Json::Kind::array:
      return !value.as_array().empty();
    case Json::Kind::object:
      return !value.as_object().empty();
  }
  return false;
}

}  // namespace zarvo
