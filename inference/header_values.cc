/*
 * Turns UTF-8 text into Latin-1 header bytes; validating the whole text first is what lets the
 * loop read a second byte without a bounds check.
 */
#include "inference/header_values.h"

#include "common/utf8.h"

namespace zarvo {

std::optional<std::string> latin1_header_value(std::string_view text) {
  if (!is_valid_utf8(text)) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == '\r' || lead == '\n' || lead == '\0') {
      return std::nullopt;
    }
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
      continue;
    }
    // In valid UTF-8 only the leads 0xC2 and 0xC3 start U+0080..U+00FF.
    if (lead != 0xC2 && lead != 0xC3) {
      return std::nullopt;
    }
    const auto next = static_cast<unsigned char>(text[++i]);
    // For 0xC3 0xA9 this is (0x03 << 6) | 0x29, which is 0xE9.
    bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F)));
  }
  return bytes;
}

}  // namespace zarvo
