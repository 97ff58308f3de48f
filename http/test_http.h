// Test helper: an answer taken apart into status, headers and body.
#pragma once

#include <istream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_message.h"

namespace zarvo::testing {

struct AnswerParts {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes after the blank line, then the streamed file

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (field == name) {
        return value;
      }
    }
    return std::nullopt;
  }
  int status() const { return status_line.size() >= 12 ? std::stoi(status_line.substr(9, 3)) : 0; }
};

// Splits raw answer bytes; an answer without a blank line gives empty parts.
inline AnswerParts split_answer(std::string_view bytes) {
  AnswerParts parts;
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return parts;
  }
  std::string_view head = bytes.substr(0, end + 2);
  parts.body = std::string(bytes.substr(end + 4));
  const size_t first = head.find("\r\n");
  parts.status_line = std::string(head.substr(0, first));
  head.remove_prefix(first + 2);
  while (!head.empty()) {
    const size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const size_t colon = line.find(": ");
    parts.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(line.substr(colon + 2)));
    head.remove_prefix(line_end + 2);
  }
  return parts;
}

inline AnswerParts split_answer(const HttpResponse& response) {
  AnswerParts parts = split_answer(response.bytes);
  if (response.file) {
    parts.body.append(std::istreambuf_iterator<char>(*response.file), {});
  }
  return parts;
}

}  // namespace zarvo::testing
