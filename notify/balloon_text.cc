#include "notify/balloon_text.h"

#include "common/windows_text.h"

namespace zarvo {

std::wstring balloon_text(std::string_view utf8, size_t capacity) {
  std::wstring text = to_wide(utf8);
  if (capacity == 0) {
    return {};
  }
  if (text.size() < capacity) {
    return text;
  }
  if (capacity < 2) {
    return {};
  }
  size_t keep = capacity - 2;  // room for the ellipsis and the NUL
  if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) {
    --keep;  // the first half of a pair whose second half is cut off
  }
  text.resize(keep);
  text += L'\u2026';
  return text;
}

}  // namespace zarvo
