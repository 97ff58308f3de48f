#include "settings/yaml_reader.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/yaml_reader_fixes.h"
#include "settings/yaml_scalar.h"

namespace zarvo {
namespace {

constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

// The parser recurses once per level of nesting; a settings file needs two or
// three levels, and this many keeps the parser's stack use small on any thread.
constexpr size_t kMaxNesting = 64;

// Aliases repeat what they name, so a small file can stand for a huge value.
// Without aliases a document holds fewer values than bytes; one that expands
// far beyond that is refused rather than expanded without end.
size_t value_limit(std::string_view source) { return 4 * source.size() + 1024; }

bool is_standard_scalar_type(std::string_view type) {
  for (std::string_view known : {"str", "int", "float", "bool", "null", "timestamp"}) {
    if (type == known) {
      return true;
    }
  }
  return false;
}

std::string where(const YAML::Mark& mark) {
  if (mark.is_null()) {
    return "";
  }
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": ";
}

[[noreturn]] void fail_at(const YAML::Mark& mark, const std::string& message) {
  throw SettingsError(where(mark) + message);
}

// The parser's mark for a byte position in the text it read.
YAML::Mark mark_at(std::string_view source, size_t position) {
  const std::string_view before = source.substr(0, position);
  const size_t line_end = before.rfind('\n');
  YAML::Mark mark;
  mark.pos = static_cast<int>(position);
  mark.line = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  mark.column =
      static_cast<int>(line_end == std::string_view::npos ? position : position - line_end - 1);
  return mark;
}

// A scalar as an error message shows it: long ones cut short.
std::string shortened(const std::string& text) {
  size_t cut = 40;
  if (text.size() <= cut) {
    return text;
  }
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // not inside a UTF-8 sequence
  }
  return text.substr(0, cut) + "...";
}

std::string shown_tag(std::string_view tag) {
  if (tag.starts_with(kStandardTagPrefix)) {
    return "!!" + std::string(tag.substr(kStandardTagPrefix.size()));
  }
  return std::string(tag);
}

// Whether a collection's tag is absent or says what the collection is.
bool collection_tag_fits(const std::string& tag, std::string_view type) {
  return tag == "?" || tag == "!" || tag.empty() ||
         (tag.starts_with(kStandardTagPrefix) && tag.substr(kStandardTagPrefix.size()) == type);
}

std::string too_deep() {
  return "sequences and mappings nested deeper than " + std::to_string(kMaxNesting) + " levels";
}

// A scalar as the parser gave it: its value depends on whether it stands as
// a key (its text) or as a value (its type rules).
struct RawScalar {
  YAML::Mark mark;
  std::string tag;  // empty for a plain null word
  std::string text;
};

// Builds the document's value from the parser's events, so that no tree of
// nodes is built and the nesting is checked before the parser goes deeper.
// Each event is handled in constant time apart from the values it creates.
class DocumentBuilder final : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(std::string_view source)
      : m_source(source), m_value_limit(value_limit(source)) {}

  // The value of the first document; nullopt when the stream held none.
  std::optional<Json> take_value() { return std::move(m_root); }
  // Whether the root was a mapping (possibly an empty one).
  bool root_is_mapping() const { return m_root_is_mapping; }

  void OnDocumentStart(const YAML::Mark&) override { ++m_documents; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    node(mark, 1);
    scalar(RawScalar{mark, "", ""}, anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    node(mark, 1);
    if (tag == "?" || mark.is_null() || static_cast<size_t>(mark.pos) >= m_source.size()) {
      scalar(RawScalar{mark, tag, value}, anchor);  // plain: no quotes, escapes or header
      return;
    }
    const size_t start = scalar_start(m_source, static_cast<size_t>(mark.pos));
    if (const std::optional<size_t> quote = unclosed_quote(m_source, start)) {
      fail_at(mark_at(m_source, *quote), std::string("a quoted scalar with no closing ") +
                                             m_source[*quote] + " before the end of the file");
    }
    scalar(RawScalar{mark, tag, with_kept_line_breaks(with_utf8_escapes(value), m_source, start)},
           anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto named = m_anchors.find(anchor);
    if (named == m_anchors.end()) {
      // The parser knows the anchor, so the alias stands inside what it names.
      fail_at(mark, too_deep() + " once its aliases are expanded");
    }
    const Anchored& anchored = named->second;
    node(mark, anchored.values);
    if (anchored.scalar && expects_key()) {
      scalar(*anchored.scalar, 0);  // a key keeps the text it was written as
      return;
    }
    if (anchored.scalar) {
      add(resolve(*anchored.scalar), 0, false, mark);
      return;
    }
    if (m_open.size() + anchored.height > kMaxNesting) {
      fail_at(mark, too_deep() + " once its aliases are expanded");
    }
    if (expects_key()) {
      fail_at(mark, "a mapping key must be a scalar");
    }
    add(Json(anchored.value), anchored.height, anchored.is_mapping, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, false);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, true);
  }
  void OnMapEnd() override { close(); }

 private:
  // A sequence or mapping whose end has not come yet.
  struct Open {
    YAML::Mark mark;
    bool is_mapping = false;
    YAML::anchor_t anchor = 0;
    size_t values_before = 0;  // m_values before this collection began
    size_t height = 1;         // levels of collections, this one included
    JsonArray items;
    JsonObject members;
    std::optional<std::string> key;  // a mapping's key waiting for its value
    bool key_is_merge = false;       // that key is the merge key "<<"
    // The mappings that merge keys bring in, each one's members overriding
    // those of the ones before it; the mapping's own members override all.
    std::vector<JsonObject> merged;
  };

  // What an anchor names, for its aliases.
  struct Anchored {
    std::optional<RawScalar> scalar;  // or else a collection:
    Json value;
    size_t height = 0;
    bool is_mapping = false;
    size_t values = 1;  // the values it holds, itself included
  };

  // Counts the values a node brings in; `mark` is where it starts.
  void node(const YAML::Mark& mark, size_t values) {
    if (m_documents > 1) {
      // The parser starts a new document at a comma it cannot place.
      const bool comma = !mark.is_null() && static_cast<size_t>(mark.pos) < m_source.size() &&
                         m_source[static_cast<size_t>(mark.pos)] == ',';
      fail_at(mark, comma ? "a ',' outside a flow sequence or mapping"
                          : "expected a single document, found a second one");
    }
    m_values += values;
    if (m_values > m_value_limit) {
      fail_at(mark, "the document holds too many values once its aliases are expanded");
    }
  }

  bool expects_key() const {
    return !m_open.empty() && m_open.back().is_mapping && !m_open.back().key;
  }

  void scalar(const RawScalar& raw, YAML::anchor_t anchor) {
    if (anchor != 0) {
      m_anchors[anchor] = Anchored{raw, Json(), 0, false, 1};
    }
    if (expects_key()) {
      m_open.back().key = raw.tag.empty() ? null_word_at(raw.mark) : raw.text;
      m_open.back().key_is_merge =
          raw.tag == "?" && plain_scalar_type(raw.text) == PlainScalarType::merge;
      return;
    }
    add(resolve(raw), 0, false, raw.mark);
  }

  // A scalar's value: plain ones by the type rules, quoted ones as text,
  // tagged ones by their tag.
  static Json resolve(const RawScalar& raw) {
    if (raw.tag.empty()) {
      return Json();
    }
    if (raw.tag == "!") {
      return Json(raw.text);  // quoted, or explicitly non-specific
    }
    if (raw.tag == "?") {
      const PlainScalarType type = plain_scalar_type(raw.text);
      if (type == PlainScalarType::merge || type == PlainScalarType::value_key) {
        fail_at(raw.mark, "an unquoted \"" + raw.text + "\" is " +
                              (type == PlainScalarType::merge ? "a merge key" : "a value key") +
                              ", which stands only as a mapping key (quote it for the text)");
      }
    }
    const std::string_view type = std::string_view(raw.tag).substr(
        raw.tag.starts_with(kStandardTagPrefix) ? kStandardTagPrefix.size() : 0);
    if (raw.tag != "?" &&
        !(raw.tag.starts_with(kStandardTagPrefix) && is_standard_scalar_type(type))) {
      fail_at(raw.mark, "unsupported tag " + shown_tag(raw.tag));
    }
    std::optional<Json> value;
    try {
      value = raw.tag == "?" ? resolve_plain_scalar(raw.text) : resolve_tagged_scalar(type, raw.text);
    } catch (const SettingsError& error) {
      fail_at(raw.mark, error.what());  // the error of a scalar too long to convert
    }
    if (!value) {
      fail_at(raw.mark, "\"" + shortened(raw.text) + "\" cannot be read as " + shown_tag(raw.tag));
    }
    return *std::move(value);
  }

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
            bool is_mapping) {
    node(mark, 1);
    if (expects_key()) {
      fail_at(mark, "a mapping key must be a scalar");
    }
    if (!collection_tag_fits(tag, is_mapping ? "map" : "seq")) {
      fail_at(mark, "unsupported tag " + shown_tag(tag) + " on a " +
                        (is_mapping ? "mapping" : "sequence"));
    }
    // Thrown from inside the parser, this ends its recursion here.
    if (m_open.size() == kMaxNesting) {
      fail_at(mark, too_deep());
    }
    Open collection;
    collection.mark = mark;
    collection.is_mapping = is_mapping;
    collection.anchor = anchor;
    collection.values_before = m_values - 1;
    m_open.push_back(std::move(collection));
  }

  void close() {
    Open done = std::move(m_open.back());
    m_open.pop_back();
    Json value = done.is_mapping ? Json(with_merged(std::move(done))) : Json(std::move(done.items));
    if (done.anchor != 0) {
      m_anchors[done.anchor] =
          Anchored{std::nullopt, value, done.height, done.is_mapping, m_values - done.values_before};
    }
    add(std::move(value), done.height, done.is_mapping, done.mark);
  }

  // Puts a value where it belongs: into the open collection, or at the root.
  // `height` counts the levels of collections it holds, itself included;
  // `mark` is where the value starts.
  void add(Json value, size_t height, bool is_mapping, const YAML::Mark& mark) {
    if (m_open.empty()) {
      m_root = std::move(value);
      m_root_is_mapping = is_mapping;
      return;
    }
    Open& parent = m_open.back();
    parent.height = std::max(parent.height, height + 1);
    if (!parent.is_mapping) {
      parent.items.push_back(std::move(value));
      return;
    }
    if (parent.key_is_merge) {
      merge(parent, std::move(value), mark);
    } else {
      parent.members.set(*parent.key, std::move(value));
    }
    parent.key.reset();
    parent.key_is_merge = false;
  }

  // The value of a merge key: a mapping, or a sequence of mappings of which
  // the earlier ones override the later ones.
  static void merge(Open& mapping, Json value, const YAML::Mark& mark) {
    const std::string refused = "a merge key \"<<\" takes a mapping or a sequence of mappings";
    if (value.kind() == Json::Kind::object) {
      mapping.merged.push_back(std::move(value.as_object()));
      return;
    }
    if (value.kind() != Json::Kind::array) {
      fail_at(mark, refused);
    }
    JsonArray& sources = value.as_array();
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
      if (source->kind() != Json::Kind::object) {
        fail_at(mark, refused);
      }
      mapping.merged.push_back(std::move(source->as_object()));
    }
  }

  // A mapping's members with those its merge keys bring in: merged members
  // first, each member in the place where it first came, with the value of
  // the source that wins.
  static JsonObject with_merged(Open&& mapping) {
    if (mapping.merged.empty()) {
      return std::move(mapping.members);
    }
    JsonObject members;
    for (const JsonObject& source : mapping.merged) {
      for (const auto& [name, member] : source) {
        members.set(name, member);
      }
    }
    for (const auto& [name, member] : mapping.members) {
      members.set(name, member);
    }
    return members;
  }

  // The parser gives a plain null word without its text; as a key it keeps
  // the word it was written as.
  std::string null_word_at(const YAML::Mark& mark) const {
    if (mark.is_null() || static_cast<size_t>(mark.pos) >= m_source.size()) {
      return "";
    }
    const std::string_view rest = m_source.substr(static_cast<size_t>(mark.pos));
    for (std::string_view word : {"null", "Null", "NULL", "~"}) {
      if (rest.starts_with(word)) {
        return std::string(word);
      }
    }
    return "";
  }

  std::string_view m_source;
  size_t m_value_limit;
  size_t m_values = 0;
  int m_documents = 0;
  std::vector<Open> m_open;  // innermost last
  std::unordered_map<YAML::anchor_t, Anchored> m_anchors;
  std::optional<Json> m_root;
  bool m_root_is_mapping = false;
};

std::string kind_name(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::boolean:
      return "a boolean";
    case Json::Kind::integer:
    case Json::Kind::big_integer:
      return "an integer";
    case Json::Kind::real:
      return "a real number";
    case Json::Kind::text:
      return "a text";
    case Json::Kind::array:
      return "a sequence";
    default:
      return "a value";
  }
}

}  // namespace

Settings read_settings_yaml(std::string_view text) {
  // Positions in the parser's marks count from after a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const std::string source = with_yaml11_line_breaks(text);
  if (const std::optional<UnprintableCharacter> character = unprintable_character(source)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character->code));
    fail_at(mark_at(source, character->position),
            std::string("the character ") + code +
                " cannot stand in a YAML file (between double quotes, an escape can give it)");
  }
  std::istringstream stream{source};
  DocumentBuilder builder(source);
  try {
    YAML::Parser parser(stream);
    // A second document fails at its first node.
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const YAML::Exception& error) {
    throw SettingsError(where(error.mark) + error.msg);
  }
  const bool is_mapping = builder.root_is_mapping();
  std::optional<Json> value = builder.take_value();
  if (!value) {
    return {};
  }
  if (is_mapping) {
    return std::move(value->as_object());
  }
  if (!is_truthy(*value)) {
    return {};
  }
  throw SettingsError("the document is not a mapping but " + kind_name(*value));
}

}  // namespace zarvo
