#include "remote/remote_labels.h"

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

std::variant<std::vector<Label>, std::string> parse_remote_labels(std::string_view text) {
  std::vector<Label> labels;
  if (trimmed(text).empty()) {
    return labels;
  }
  if (!is_valid_utf8(text)) {
    return std::string("the labels are not UTF-8 text");
  }
  size_t start = 0;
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
                    [&](const Label& label) { return label.name == name; })) {
      return fmt::format("the label {} is given twice", name);
    }
    labels.push_back(Label{std::string(name), std::string(value)});
  }
  return labels;
}

std::vector<Label> series_labels(std::string_view host_name, const std::vector<Label>& extra) {
  std::vector<Label> labels = {{"job", "zarvo"}, {"instance", std::string(host_name)}};
  for (const Label& label : extra) {
    auto same = std::find_if(labels.begin(), labels.end(),
                             [&](const Label& own) { return own.name == label.name; });
    if (same != labels.end()) {
      same->value = label.value;
    } else {
      labels.push_back(label);
    }
  }
  return labels;
}

}  // namespace zarvo
