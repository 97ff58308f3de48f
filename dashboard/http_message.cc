#include "dashboard/http_message.h"

#include <algorithm>

namespace zarvo {

namespace {

// ASCII only: header names are tokens, and std::tolower would follow the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equal_ignoring_case(field, name)) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace zarvo
