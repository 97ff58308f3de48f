/*
 * Finds a request's header by scanning its fields in arrival order, ignoring letter case.
 */
#include "http/http_message.h"

#include "common/ascii.h"

namespace zarvo {

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equal_ignoring_case(field, name)) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace zarvo
