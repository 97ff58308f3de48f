#include "settings/yaml_reader.h"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/yaml_scalar.h"

namespace zarvo {
namespace {

constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

// Aliases share nodes, so a small file can stand for a huge value. Without
// aliases a document holds fewer values than bytes; one that expands far
// beyond that is refused rather than expanded without end.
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

[[noreturn]] void fail_at(const YAML::Node& node, const std::string& message) {
  throw SettingsError(where(node.Mark()) + message);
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

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view source)
      : m_source(source), m_value_limit(value_limit(source)) {}

  Json value(const YAML::Node& node) {
    if (++m_values > m_value_limit) {
      fail_at(node, "the document holds too many values once its aliases are expanded");
    }
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        return scalar(node);
      case YAML::NodeType::Sequence:
        return sequence(node);
      case YAML::NodeType::Map:
        return Json(mapping(node));
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        break;
    }
    return Json();  // the parser already made nodes of plain null words
  }

  JsonObject mapping(const YAML::Node& node) {
    if (!collection_tag_fits(node.Tag(), "map")) {
      fail_at(node, "unsupported tag " + shown_tag(node.Tag()) + " on a mapping");
    }
    JsonObject object;
    for (const auto& member : node) {
      object.set(key_text(member.first), value(member.second));
    }
    return object;
  }

 private:
  Json scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag == "?") {
      return resolve_plain_scalar(node.Scalar());
    }
    if (tag == "!") {
      return Json(node.Scalar());  // quoted, or explicitly non-specific
    }
    const std::string_view type = std::string_view(tag).substr(
        tag.starts_with(kStandardTagPrefix) ? kStandardTagPrefix.size() : 0);
    if (tag.starts_with(kStandardTagPrefix) && is_standard_scalar_type(type)) {
      if (std::optional<Json> value = resolve_tagged_scalar(type, node.Scalar())) {
        return *std::move(value);
      }
      fail_at(node, "\"" + node.Scalar() + "\" cannot be read as " + shown_tag(tag));
    }
    fail_at(node, "unsupported tag " + shown_tag(tag));
  }

  Json sequence(const YAML::Node& node) {
    if (!collection_tag_fits(node.Tag(), "seq")) {
      fail_at(node, "unsupported tag " + shown_tag(node.Tag()) + " on a sequence");
    }
    JsonArray items;
    for (const auto& item : node) {
      items.push_back(value(item));
    }
    return Json(std::move(items));
  }

  std::string key_text(const YAML::Node& key) {
    if (key.IsScalar()) {
      return key.Scalar();
    }
    if (key.IsNull()) {
      return null_word_at(key.Mark());
    }
    fail_at(key, "a mapping key must be a scalar");
  }

  // The parser turns a plain null word into a node without text; a key keeps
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
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    throw SettingsError(where(error.mark) + error.msg);
  }
  if (documents.empty()) {
    return {};
  }
  if (documents.size() > 1) {
    fail_at(documents[1], "expected a single document, found a second one");
  }
  DocumentReader reader(text);
  const YAML::Node& root = documents[0];
  if (root.IsMap()) {
    return reader.mapping(root);
  }
  const Json value = reader.value(root);
  if (!is_truthy(value)) {
    return {};
  }
  throw SettingsError("the document is not a mapping but " + kind_name(value));
}

}  // namespace zarvo
