/*
 * Parses the label setting from left to right and stops at the first fault, whose description
 * takes the place of the pairs. Each entry is cut at a comma, split at its first "=", trimmed and
 * checked before it joins the list. The pairs keep the order of the text.
 */
#include "settings/remote_write_labels.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/utf8.h"

namespace zarvo {

namespace {

bool is_label_name(std::string_view name) {
  if (name.empty() || name.starts_with("__")) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) {
      return false;
    }
  }
  return true;
}

std::string_view trimmed(std::string_view text) { return trim_unicode_whitespace(text); }

}  // namespace

std::variant<LabelPairs, std::string> parse_remote_write_labels(std::string_view text) {
  LabelPairs labels;
  if (trimmed(text).empty()) {
    return labels;
  }
  // Checked before the split, so the messages below quote valid text.
  if (!is_valid_utf8(text)) {
    return std::string("the labels are not UTF-8 text");
  }
  size_t start = 0;
  // With "a=1," the second start is 4, equal to the size, so the empty entry after the comma is
  // still examined and refused. When no comma is left, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view pair = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return fmt::format("\"{}\" is not name=value", pair);
    }
    const std::string_view name = trimmed(pair.substr(0, equals));
    const std::string_view value = trimmed(pair.substr(equals + 1));
    if (!is_label_name(name)) {
      return fmt::format(
          "\"{}\" is no label name: letters, digits and _, not first a digit, not beginning "
          "with __",
          name);
    }
    if (value.empty()) {
      return fmt::format("the label {} has no value", name);
    }
    if (std::any_of(labels.begin(), labels.end(),
                    [&](const auto& label) { return label.first == name; })) {
      return fmt::format("the label {} is given twice", name);
    }
    labels.emplace_back(std::string(name), std::string(value));
  }
  return labels;
}

}  // namespace zarvo
